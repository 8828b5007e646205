// What the sidebar lists, by the user's permission keys, and its two counts.
import {
  Activity,
  ArrowLeftRight,
  Building2,
  FileClock,
  LifeBuoy,
  Monitor,
  MonitorCog,
  Package,
  ShieldCheck,
  UserCog,
  Users,
  UsersRound
} from '@lucide/svelte';
import type { Component } from 'svelte';
import type { MessageKey } from '$lib/i18n';

export interface NavEntry {
  href: string;
  labelKey: MessageKey;
  icon: Component;
}

export interface NavSection {
  headingKey: MessageKey;
  entries: NavEntry[];
}

const SECTIONS: { section: NavSection; shown: (has: (key: string) => boolean) => boolean }[] = [
  {
    section: {
      headingKey: 'nav.home',
      entries: [
        { href: '/app/devices', labelKey: 'nav.devices', icon: Monitor },
        { href: '/app/sessions', labelKey: 'nav.sessions', icon: Activity },
        { href: '/app/transfers', labelKey: 'nav.transfers', icon: ArrowLeftRight },
        { href: '/app/support', labelKey: 'nav.support', icon: LifeBuoy }
      ]
    },
    shown: () => true
  },
  {
    section: {
      headingKey: 'nav.organization',
      entries: [
        { href: '/app/admin/settings', labelKey: 'nav.general', icon: Building2 },
        { href: '/app/admin/devices', labelKey: 'nav.admin_devices', icon: MonitorCog }
      ]
    },
    shown: (has) => has('org.manage')
  },
  {
    section: {
      headingKey: 'nav.users_section',
      entries: [
        { href: '/app/admin/users', labelKey: 'nav.users', icon: Users },
        { href: '/app/admin/groups', labelKey: 'nav.groups', icon: UsersRound },
        { href: '/app/admin/roles', labelKey: 'nav.roles', icon: UserCog }
      ]
    },
    shown: (has) => has('users.manage')
  },
  {
    section: {
      headingKey: 'nav.deployment_section',
      entries: [
        { href: '/app/admin/deployments', labelKey: 'nav.deployment', icon: Package },
        { href: '/app/admin/policies', labelKey: 'nav.policies', icon: ShieldCheck }
      ]
    },
    shown: (has) => has('deployments.manage') || has('policies.manage')
  },
  {
    section: {
      headingKey: 'nav.admin_section',
      entries: [{ href: '/app/admin/audit', labelKey: 'nav.audit', icon: FileClock }]
    },
    shown: (has) => has('audit.view')
  }
];

export function navSections(has: (key: string) => boolean): NavSection[] {
  return SECTIONS.filter((s) => s.shown(has)).map((s) => s.section);
}

export interface CountBadge {
  count: number;
  /** Drawn in the warning colour. */
  warn: boolean;
}

/** Session tabs that have ever connected. */
export function sessionsBadge(tabs: readonly { everConnected?: boolean }[]): CountBadge {
  return { count: tabs.filter((t) => t.everConnected).length, warn: false };
}

const ACTIVE_TRANSFER = new Set(['running', 'starting', 'paused']);

/** Transfers under way; a paused one turns the badge yellow. */
export function transfersBadge(transfers: readonly { state: string }[]): CountBadge {
  const active = transfers.filter((t) => ACTIVE_TRANSFER.has(t.state));
  return { count: active.length, warn: active.some((t) => t.state === 'paused') };
}

export const SIDEBAR_COLLAPSED_KEY = 'kestrova.sidebar.collapsed';
