// The deployments of one organisation of the fake conductor's console model,
// as strict as the service: saving and rotating need "deployments.manage",
// the named policy, member and device group must exist, the first save of a
// deployment without a token issues one (only then does the answer carry it),
// and the installer bundle is served only once a token exists.
import { randomBytes } from 'node:crypto';
import type { ConductorReply } from './fake-conductor';
import { oneOf, refuse, text, textOrNull, type ConductorConsole } from './conductor-console';

export interface FakeDeployment {
  id: string;
  name: string;
  logo_url: string | null;
  default_device_group_id: string | null;
  default_assignee_user_id: string | null;
  policy_id: string | null;
  update_mode: 'auto' | 'manual' | 'disabled';
  updated_at: string;
  install_token: string | null;
  bundle_share_slug: string | null;
}

const DEPLOYMENT_FIELDS = {
  name: text,
  logo_url: textOrNull,
  default_device_group_id: textOrNull,
  default_assignee_user_id: textOrNull,
  policy_id: textOrNull,
  update_mode: oneOf('auto', 'manual', 'disabled')
};

const secret = (prefix: string) => prefix + randomBytes(9).toString('base64url');

/** The installer bundle's bytes: the start of a ZIP file and the configuration the host would read. */
export function fakeBundle(d: FakeDeployment): Uint8Array {
  return Buffer.concat([Buffer.from([0x50, 0x4b, 0x03, 0x04]), Buffer.from(`${d.name}:${d.install_token}`)]);
}

export class ConductorDeployments {
  readonly deployments: FakeDeployment[] = [];
  /** The installer answer's content-disposition: undefined for the service's own, null for none. */
  disposition: string | null | undefined = undefined;
  #clock = Date.parse('2026-03-01T10:00:00Z');

  constructor(readonly model: ConductorConsole) {
    const base = `/api/v1/orgs/${model.org.id}/deployments`;
    model.serve('GET', base, () => ({ body: this.deployments.map((d) => this.view(d)) }));
    model.serve('POST', base, (req, caller) => {
      model.need(caller, 'deployments.manage');
      const { name } = model.body(req, { name: text });
      if ((name as string).trim() === '') refuse(400, 'invalid field name');
      return { status: 201, body: this.view(this.add({ name: (name as string).trim() })) };
    });
    model.serve('PATCH', `${base}/:deployment`, (req, caller) => {
      model.need(caller, 'deployments.manage');
      const d = this.#find(req.params.deployment);
      const patch = model.body(req, DEPLOYMENT_FIELDS, false);
      if ('name' in patch && (patch.name as string).trim() === '') refuse(400, 'invalid field name');
      const known = (id: unknown, list: { id?: string; user_id?: string }[]) => id === null || id === undefined || list.some((x) => (x.id ?? x.user_id) === id);
      if (!known(patch.policy_id, model.policies)) refuse(404, 'policy not found');
      if (!known(patch.default_device_group_id, model.devices.groups)) refuse(404, 'device group not found');
      if (!known(patch.default_assignee_user_id, [...model.org.members.keys()].map((id) => ({ id })))) refuse(404, 'member not found');
      Object.assign(d, patch, { logo_url: 'logo_url' in patch ? patch.logo_url || null : d.logo_url, updated_at: this.#tick() });
      if (typeof patch.name === 'string') d.name = patch.name.trim();
      const first = d.install_token === null;
      if (first) this.#issueToken(d);
      return { body: first ? { ...this.view(d), install_token: d.install_token } : this.view(d) };
    });
    model.serve('DELETE', `${base}/:deployment`, (req, caller) => {
      model.need(caller, 'deployments.manage');
      const d = this.#find(req.params.deployment);
      this.deployments.splice(this.deployments.indexOf(d), 1);
      return { status: 204 };
    });
    model.serve('POST', `${base}/:deployment/rotate-token`, (req, caller) => {
      model.need(caller, 'deployments.manage');
      const d = this.#find(req.params.deployment);
      this.#issueToken(d);
      return { body: { ...this.view(d), install_token: d.install_token } };
    });
    model.serve('POST', `${base}/:deployment/rotate-share-link`, (req, caller) => {
      model.need(caller, 'deployments.manage');
      const d = this.#find(req.params.deployment);
      if (d.install_token === null) refuse(409, 'the deployment has no installer yet');
      d.bundle_share_slug = secret('');
      d.updated_at = this.#tick();
      return { body: this.view(d) };
    });
    model.serve('GET', `${base}/:deployment/installer-bundle`, (req): ConductorReply => {
      const d = this.#find(req.params.deployment);
      if ((req.query.get('platform') ?? 'windows') !== 'windows') refuse(400, 'unsupported platform');
      if (d.install_token === null) refuse(409, 'the deployment has no install token');
      const disposition = this.disposition === undefined ? `attachment; filename="kestrova-host-windows-${d.name.toLowerCase().replace(/[^a-z0-9]+/g, '-')}.zip"` : this.disposition;
      const headers: Record<string, string> = { 'content-type': 'application/zip', 'access-control-expose-headers': 'content-disposition' };
      if (disposition !== null) headers['content-disposition'] = disposition;
      return { headers, body: fakeBundle(d) };
    });
  }

  /** A stored deployment; `withToken` gives it a token and a share link as a save would. */
  add(fields: Partial<FakeDeployment> & { name: string }, withToken = false): FakeDeployment {
    const d: FakeDeployment = {
      id: this.model.nextId('dep'),
      logo_url: null,
      default_device_group_id: null,
      default_assignee_user_id: null,
      policy_id: null,
      update_mode: 'auto',
      updated_at: this.#tick(),
      install_token: null,
      bundle_share_slug: null,
      ...fields
    };
    if (withToken) this.#issueToken(d);
    this.deployments.push(d);
    return d;
  }

  view(d: FakeDeployment) {
    const { install_token, ...rest } = d;
    return { ...rest, has_install_token: install_token !== null };
  }

  #issueToken(d: FakeDeployment) {
    d.install_token = secret('kr-install-');
    d.bundle_share_slug ??= secret('');
  }

  #find(id: string): FakeDeployment {
    return this.deployments.find((d) => d.id === id) ?? refuse(404, 'deployment not found');
  }

  #tick(): string {
    this.#clock += 1000;
    return new Date(this.#clock).toISOString();
  }
}
