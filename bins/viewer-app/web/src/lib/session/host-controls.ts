// What the session toolbar offers a host, by its family: the Actions entries,
// the key combinations, the system panels, and the resolution choices.
import type { MessageKey } from '$lib/i18n/keys';
import type { HostControlCmd, InputEvent, KeyModifiers, MonitorInfo, SystemPanel } from '$lib/ipc/contract.gen';

export type HostFamily = 'windows' | 'macos';
type Modifier = keyof KeyModifiers;

/** A host that has not reported its encoder yet counts as Windows. */
export function hostFamily(encoderBackend: string | undefined): HostFamily {
  return encoderBackend === 'h264_videotoolbox' ? 'macos' : 'windows';
}

export interface KeyCombo {
  label: MessageKey;
  mods: Modifier[];
  key: string;
  family?: HostFamily;
}

const KEY_COMBOS: KeyCombo[] = [
  { label: 'sessions.keys_win', mods: [], key: 'MetaLeft', family: 'windows' },
  { label: 'sessions.keys_esc', mods: [], key: 'Escape' },
  { label: 'sessions.keys_tab', mods: [], key: 'Tab' },
  { label: 'sessions.keys_delete', mods: [], key: 'Delete' },
  { label: 'sessions.keys_printscreen', mods: [], key: 'PrintScreen', family: 'windows' },
  { label: 'sessions.keys_alt_tab', mods: ['alt'], key: 'Tab', family: 'windows' },
  { label: 'sessions.keys_task_manager', mods: ['ctrl', 'shift'], key: 'Escape', family: 'windows' },
  { label: 'sessions.keys_close_window', mods: ['alt'], key: 'F4', family: 'windows' },
  { label: 'sessions.keys_win_d', mods: ['meta'], key: 'KeyD', family: 'windows' },
  { label: 'sessions.keys_win_e', mods: ['meta'], key: 'KeyE', family: 'windows' },
  { label: 'sessions.keys_win_r', mods: ['meta'], key: 'KeyR', family: 'windows' },
  { label: 'sessions.keys_win_x', mods: ['meta'], key: 'KeyX', family: 'windows' },
  { label: 'sessions.keys_win_i', mods: ['meta'], key: 'KeyI', family: 'windows' },
  { label: 'sessions.keys_app_switcher', mods: ['meta'], key: 'Tab', family: 'macos' },
  { label: 'sessions.keys_spotlight', mods: ['meta'], key: 'Space', family: 'macos' }
];

export const keyCombos = (family: HostFamily) => KEY_COMBOS.filter((c) => c.family === undefined || c.family === family);

export const FUNCTION_KEYS = Array.from({ length: 12 }, (_, i) => `F${i + 1}`);

const MODIFIER_KEY: Record<Modifier, string> = { ctrl: 'ControlLeft', alt: 'AltLeft', shift: 'ShiftLeft', meta: 'MetaLeft' };

/** Presses the modifiers in order, taps the key, releases the modifiers in reverse. */
export function comboEvents(mods: readonly Modifier[], key: string): InputEvent[] {
  const state: KeyModifiers = { shift: false, ctrl: false, alt: false, meta: false };
  const events: InputEvent[] = [];
  const push = (k: string, pressed: boolean) => events.push({ kind: 'Key', key: k, pressed, mods: { ...state }, repeat: false });
  for (const m of mods) {
    state[m] = true;
    push(MODIFIER_KEY[m], true);
  }
  push(key, true);
  push(key, false);
  for (const m of [...mods].reverse()) {
    state[m] = false;
    push(MODIFIER_KEY[m], false);
  }
  return events;
}

export interface ToolCategory {
  title: MessageKey;
  entries: { label: MessageKey; panel: SystemPanel }[];
}

const WINDOWS_TOOLS: ToolCategory[] = [
  { title: 'sessions.tools_cat_display', entries: [
    { label: 'sessions.tools_display', panel: 'display_settings' },
    { label: 'sessions.tools_taskbar', panel: 'taskbar_settings' }
  ] },
  { title: 'sessions.tools_cat_network', entries: [
    { label: 'sessions.tools_network_adapters', panel: 'network_adapters' },
    { label: 'sessions.tools_network_advanced', panel: 'network_advanced' },
    { label: 'sessions.tools_wifi', panel: 'wifi_settings' }
  ] },
  { title: 'sessions.tools_cat_system', entries: [
    { label: 'sessions.tools_system_properties', panel: 'system_properties' },
    { label: 'sessions.tools_device_manager', panel: 'device_manager' },
    { label: 'sessions.tools_about', panel: 'about_system' }
  ] },
  { title: 'sessions.tools_cat_consoles', entries: [
    { label: 'sessions.tools_computer_mgmt', panel: 'computer_management' },
    { label: 'sessions.tools_services', panel: 'services' },
    { label: 'sessions.tools_event_viewer', panel: 'event_viewer' },
    { label: 'sessions.tools_task_manager', panel: 'task_manager' },
    { label: 'sessions.tools_disk_mgmt', panel: 'disk_management' }
  ] },
  { title: 'sessions.tools_cat_apps', entries: [
    { label: 'sessions.tools_programs', panel: 'programs_and_features' },
    { label: 'sessions.tools_windows_update', panel: 'windows_update' },
    { label: 'sessions.tools_work_school', panel: 'work_or_school' }
  ] },
  { title: 'sessions.tools_cat_advanced', entries: [{ label: 'sessions.tools_group_policy', panel: 'group_policy' }] }
];

const MAC_TOOLS: ToolCategory[] = [
  { title: 'sessions.mac_tools_cat_settings', entries: [
    { label: 'sessions.mac_tools_displays', panel: 'display_settings' },
    { label: 'sessions.mac_tools_network', panel: 'network_adapters' },
    { label: 'sessions.mac_tools_software_update', panel: 'windows_update' }
  ] },
  { title: 'sessions.mac_tools_cat_utilities', entries: [
    { label: 'sessions.mac_tools_activity', panel: 'task_manager' },
    { label: 'sessions.mac_tools_console', panel: 'event_viewer' },
    { label: 'sessions.mac_tools_disk', panel: 'disk_management' },
    { label: 'sessions.mac_tools_about', panel: 'about_system' }
  ] }
];

export const toolCategories = (family: HostFamily) => (family === 'macos' ? MAC_TOOLS : WINDOWS_TOOLS);

export interface SizeChoice {
  label: string;
  width: number;
  height: number;
}

const fixed = (native: string, sizes: [number, number][]): SizeChoice[] => [
  { label: native, width: 0, height: 0 },
  ...sizes.map(([width, height]) => ({ label: `${width} × ${height}`, width, height }))
];

export const DISPLAY_SIZES = fixed('Native (restore)', [
  [1920, 1080], [1680, 1050], [1600, 900], [1440, 900], [1366, 768], [1280, 720], [1024, 768]
]);
export const CAPTURE_SIZES = fixed('Native (no scale)', [[1920, 1080], [1600, 900], [1280, 720], [960, 540], [640, 360]]);

type Size = { width: number; height: number } | null | undefined;

export const sizeValue = (size: Size) => (size ? `${size.width}×${size.height}` : 'native');

export function referenceMonitor(monitors: readonly MonitorInfo[] | undefined): MonitorInfo | null {
  return monitors?.find((m) => m.is_selected) ?? monitors?.find((m) => m.is_primary) ?? null;
}

/** The host display choices: the reference monitor's own modes when it has any, else the fixed set. */
export function displayChoices(monitors: readonly MonitorInfo[] | undefined, current: Size): { choices: SizeChoice[]; marked: SizeChoice | null } {
  const reference = referenceMonitor(monitors);
  if (reference && reference.available_modes.length > 0) {
    const choices = reference.available_modes.map((m) => ({ label: `${m.width} × ${m.height}`, width: m.width, height: m.height }));
    const size = current ?? { width: reference.width, height: reference.height };
    return { choices, marked: choices.find((c) => c.width === size.width && c.height === size.height) ?? null };
  }
  return { choices: DISPLAY_SIZES, marked: markedFixed(DISPLAY_SIZES, current) };
}

export function markedFixed(choices: readonly SizeChoice[], current: Size): SizeChoice | null {
  const size = current ?? { width: 0, height: 0 };
  return choices.find((c) => c.width === size.width && c.height === size.height) ?? null;
}

export const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export type SimpleCommand = Extract<HostControlCmd, { kind: 'send_ctrl_alt_del' | 'lock_workstation' | 'logoff_active_session' | 'reboot' | 'shutdown' }>;
