import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from 'vitest';
import { initLocale } from '$lib/i18n';
import { rurevaravApi, auditQuery } from './rurevarav-api';
import { rurevaravRequest, setUnauthorizedHandler, DOWNLOAD_TIMEOUT_MS, REQUEST_TIMEOUT_MS } from './rurevarav-request';
import { RurevaravError, RurevaravTimeoutError } from './rurevarav-error';
import { rurevaravOrigin } from './build-settings';

interface Sent {
  url: string;
  method: string;
  headers: Record<string, string>;
  body: string | undefined;
}

let sent: Sent[];
let answer: () => Response | Promise<Response>;

function fakeFetch(url: string, init: RequestInit): Promise<Response> {
  sent.push({
    url,
    method: init.method ?? 'GET',
    headers: { ...(init.headers as Record<string, string>) },
    body: init.body as string | undefined
  });
  return new Promise((resolve, reject) => {
    init.signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')));
    Promise.resolve(answer()).then(resolve, reject);
  });
}

const json = (status: number, body: unknown, headers: Record<string, string> = {}) =>
  new Response(body === undefined ? null : JSON.stringify(body), { status, headers });
const text = (status: number, body: string | null) => new Response(body, { status });

beforeEach(() => {
  sent = [];
  answer = () => json(200, {});
  vi.stubGlobal('fetch', vi.fn(fakeFetch));
});
afterEach(() => {
  setUnauthorizedHandler(null);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

async function outcome(call: () => Promise<unknown>): Promise<{ value?: unknown; error?: unknown }> {
  try {
    return { value: await call() };
  } catch (error) {
    return { error };
  }
}

describe('rurevaravRequest answers', () => {
  test.each([
    { name: '204 resolves with nothing', res: () => text(204, null), value: undefined },
    { name: '200 JSON resolves with the value', res: () => json(200, [{ id: 'o1' }]), value: [{ id: 'o1' }] },
    { name: 'error field is the message', res: () => json(409, { error: 'email taken' }), status: 409, message: 'email taken' },
    { name: 'error body without error field', res: () => json(500, { detail: 'x' }), status: 500, message: 'HTTP 500' },
    { name: 'error body that is not JSON', res: () => text(502, '<html>bad gateway'), status: 502, message: 'HTTP 502' },
    { name: 'error field that is not a text', res: () => json(400, { error: { code: 1 } }), status: 400, message: 'HTTP 400' }
  ])('$name', async ({ res, value, status, message }) => {
    answer = res;
    const got = await outcome(() => rurevaravRequest('GET', '/x'));
    if (status === undefined) {
      expect(got).toEqual({ value });
    } else {
      expect(got.error).toBeInstanceOf(RurevaravError);
      expect(got.error).toMatchObject({ status, message });
    }
  });

  test('a 200 with an empty body fails with the decoder error, not a RurevaravError', async () => {
    answer = () => text(200, '');
    const { error } = await outcome(() => rurevaravRequest('GET', '/x'));
    expect(error).toBeInstanceOf(SyntaxError);
  });

  test('headers and body: JSON type always, a token only when given, a body only when given', async () => {
    await rurevaravRequest('GET', '/a');
    await rurevaravRequest('DELETE', '/b', { bearer: 'tok' }, { current_password: 'pw' });
    await rurevaravRequest('POST', '/c', { bearer: null }, null);
    expect(sent).toEqual([
      { url: `${rurevaravOrigin}/a`, method: 'GET', headers: { 'Content-Type': 'application/json' }, body: undefined },
      {
        url: `${rurevaravOrigin}/b`,
        method: 'DELETE',
        headers: { 'Content-Type': 'application/json', Authorization: 'Bearer tok' },
        body: '{"current_password":"pw"}'
      },
      { url: `${rurevaravOrigin}/c`, method: 'POST', headers: { 'Content-Type': 'application/json' }, body: undefined }
    ]);
  });

  test('baseUrl replaces the origin for one call', async () => {
    await rurevaravRequest('GET', '/me', { baseUrl: 'http://127.0.0.1:9' });
    expect(sent[0].url).toBe('http://127.0.0.1:9/me');
  });
});

describe('the unauthorised handler', () => {
  test.each([
    { name: 'sign-in without a token never calls it', call: () => rurevaravApi.auth.login({}, { email: 'a', password: 'b' }), body: { error: 'bad password', reason: 'x' }, handled: [] },
    { name: 'a signed-in call passes the reason', call: () => rurevaravApi.orgs.list({ bearer: 't' }), body: { error: 'expired', reason: 'token expired' }, handled: ['token expired'] },
    { name: 'a signed-in call without a reason passes null', call: () => rurevaravApi.orgs.list({ bearer: 't' }), body: { error: 'nope' }, handled: [null] },
    { name: 'signing out never calls it', call: () => rurevaravApi.auth.logout({ bearer: 't' }), body: { error: 'gone', reason: 'invalid token' }, handled: [] },
    { name: 'an installer bundle never calls it', call: () => rurevaravApi.deployments.installerBundle({ bearer: 't' }, 'o', 'd'), body: { error: 'nope' }, handled: [] }
  ])('$name, and the call still fails', async ({ call, body, handled }) => {
    const seen: (string | null)[] = [];
    setUnauthorizedHandler((reason) => seen.push(reason));
    answer = () => json(401, body);
    const { error } = await outcome(call);
    expect(error).toMatchObject({ status: 401, message: body.error });
    expect(seen).toEqual(handled);
  });

  test('other statuses never call it', async () => {
    const handler = vi.fn();
    setUnauthorizedHandler(handler);
    answer = () => json(403, { error: 'forbidden', reason: 'x' });
    await outcome(() => rurevaravApi.orgs.list({ bearer: 't' }));
    expect(handler).not.toHaveBeenCalled();
  });
});

describe('time limit', () => {
  // The time-out text comes from the catalogue.
  beforeAll(() => initLocale());

  test('a conductor that never answers fails after 15 s with the time-out error', async () => {
    vi.useFakeTimers();
    answer = () => new Promise<Response>(() => {});
    const pending = outcome(() => rurevaravRequest('GET', '/api/v1/orgs'));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS - 1);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    const { error } = await pending;
    expect(error).toBeInstanceOf(RurevaravTimeoutError);
    expect((error as Error).message).toMatch(/did not answer within 15 seconds/);
  });

  test('an answer whose body stalls counts against the same limit', async () => {
    vi.useFakeTimers();
    let signal: AbortSignal | undefined;
    vi.stubGlobal('fetch', (_url: string, init: RequestInit) => {
      signal = init.signal ?? undefined;
      const body = new ReadableStream({
        start(controller) {
          controller.enqueue(new TextEncoder().encode('[1,'));
          signal?.addEventListener('abort', () => controller.error(new DOMException('aborted', 'AbortError')));
        }
      });
      return Promise.resolve(new Response(body, { status: 200 }));
    });
    const pending = outcome(() => rurevaravRequest('GET', '/x'));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect((await pending).error).toBeInstanceOf(RurevaravTimeoutError);
  });

  test('an installer bundle gets the longer download limit', async () => {
    vi.useFakeTimers();
    answer = () => new Promise<Response>(() => {});
    const pending = outcome(() => rurevaravApi.deployments.installerBundle({ bearer: 't' }, 'o', 'd'));
    await vi.advanceTimersByTimeAsync(REQUEST_TIMEOUT_MS);
    expect(vi.getTimerCount()).toBe(1);
    await vi.advanceTimersByTimeAsync(DOWNLOAD_TIMEOUT_MS - REQUEST_TIMEOUT_MS);
    expect((await pending).error).toBeInstanceOf(RurevaravTimeoutError);
  });

  test('a prompt answer leaves no timer behind, and a network failure stays the platform error', async () => {
    vi.useFakeTimers();
    await rurevaravRequest('GET', '/x');
    expect(vi.getTimerCount()).toBe(0);
    answer = () => Promise.reject(new TypeError('Failed to fetch'));
    const { error } = await outcome(() => rurevaravRequest('GET', '/x'));
    expect(error).toBeInstanceOf(TypeError);
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('operations', () => {
  test.each([
    { call: () => rurevaravApi.auth.totpVerifyLogin({}, { partial_token: 'p', code: '123456' }), method: 'POST', path: '/auth/totp/verify', body: { partial_token: 'p', code: '123456' } },
    { call: () => rurevaravApi.auth.totpEnrollInit({ bearer: 't' }), method: 'POST', path: '/api/v1/me/totp/enroll-init', body: undefined },
    { call: () => rurevaravApi.auth.deleteMe({ bearer: 't' }, { current_password: 'pw' }), method: 'DELETE', path: '/api/v1/me', body: { current_password: 'pw' } },
    { call: () => rurevaravApi.orgs.myPermissions({ bearer: 't' }, 'org 1'), method: 'GET', path: '/api/v1/orgs/org 1/me/permissions', body: undefined },
    { call: () => rurevaravApi.sessions.recent({ bearer: 't' }, 'o'), method: 'GET', path: '/api/v1/orgs/o/sessions/recent?limit=50', body: undefined },
    { call: () => rurevaravApi.groups.addUserToGroup({ bearer: 't' }, 'o', 'g', 'u'), method: 'POST', path: '/api/v1/orgs/o/user-groups/g/members', body: { id: 'u' } },
    { call: () => rurevaravApi.groups.reorderDeviceGroups({ bearer: 't' }, 'o', ['a', 'b']), method: 'PUT', path: '/api/v1/orgs/o/device-groups/order', body: { ordered_group_ids: ['a', 'b'] } },
    { call: () => rurevaravApi.roles.listAuthAudit({ bearer: 't' }, 'o', 'u'), method: 'GET', path: '/api/v1/orgs/o/users/u/auth-audit', body: undefined },
    { call: () => rurevaravApi.roles.listAuthAudit({ bearer: 't' }, 'o', 'u', 20), method: 'GET', path: '/api/v1/orgs/o/users/u/auth-audit?limit=20', body: undefined },
    { call: () => rurevaravApi.relays.codesExist({}, ['123456789']), method: 'POST', path: '/api/v1/relays/codes/exists', body: { codes: ['123456789'] } }
  ])('$method $path', async ({ call, method, path, body }) => {
    await call();
    expect(sent).toHaveLength(1);
    expect(sent[0].method).toBe(method);
    expect(sent[0].url).toBe(rurevaravOrigin + path);
    expect(sent[0].body === undefined ? undefined : JSON.parse(sent[0].body)).toEqual(body);
  });

  test.each([
    { filters: { kind: 'all' }, query: '' },
    { filters: { kind: 'all', limit: 100 }, query: '?limit=100' },
    { filters: { limit: 0 }, query: '?limit=0' },
    {
      filters: { limit: 5, user_id: 'u', org_id: 'o', kind: 'login', until: '2026-02-01T00:00:00Z', since: '2026-01-01' },
      query: '?since=2026-01-01&until=2026-02-01T00%3A00%3A00Z&kind=login&org_id=o&user_id=u&limit=5'
    },
    { filters: { since: '', kind: null }, query: '' }
  ])('auditQuery $query', ({ filters, query }) => {
    expect(auditQuery(filters)).toBe(query);
    expect(rurevaravApi.audit.csvUrl(filters)).toBe(`/api/v1/admin/audit-log.csv${query}`);
  });

  test('the audit export is fetched with the token and named by the answer', async () => {
    answer = () => new Response('ts,kind\n', { status: 200, headers: { 'content-disposition': 'attachment; filename="audit-2026.csv"' } });
    const file = await rurevaravApi.audit.exportCsv({ bearer: 'tok' }, { kind: 'all', limit: 10 });
    expect(sent[0].url).toBe(`${rurevaravOrigin}/api/v1/admin/audit-log.csv?limit=10`);
    expect(sent[0].headers).toEqual({ Authorization: 'Bearer tok' });
    expect(file.filename).toBe('audit-2026.csv');
    expect(await file.blob.text()).toBe('ts,kind\n');
  });

  test.each([
    { header: 'attachment; filename="kr-acme.zip"', platform: undefined, name: 'kr-acme.zip' },
    { header: null, platform: undefined, name: 'kestrova-host-windows.zip' },
    { header: 'attachment; filename=bare.zip', platform: 'macos', name: 'kestrova-host-macos.zip' }
  ])('installer bundle named $name', async ({ header, platform, name }) => {
    answer = () => new Response(new Uint8Array([80, 75]), { status: 200, headers: header ? { 'content-disposition': header } : {} });
    const file = await rurevaravApi.deployments.installerBundle({ bearer: 't' }, 'o', 'd', platform);
    expect(file.filename).toBe(name);
    expect(file.blob.size).toBe(2);
    expect(sent[0].url).toBe(`${rurevaravOrigin}/api/v1/orgs/o/deployments/d/installer-bundle?platform=${platform ?? 'windows'}`);
    expect(sent[0].headers).toEqual({ Authorization: 'Bearer t' });
  });
});
