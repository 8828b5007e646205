// Texts of the devices console that the catalogues do not hold: each is looked
// up by its key all the same (a catalogue may carry it one day) with its
// English text as the default.
import type { MessageKey, TranslateOptions } from '$lib/i18n';

export const DEVICE_CONSOLE_TEXTS = {
  'admin_devices.encoder_rollup': '{n} of {total} devices may need a GPU driver update.',
  'admin_devices.updater_rollup': '{n} of {total} devices have an update problem (failed install or rollback).',
  'admin_devices.encoder_filter': 'Show only these',
  'admin_devices.updater_filter': 'Show only these',
  'admin_devices.encoder_in_use': 'Encoder in use',
  'admin_devices.encoder_not_reported': 'Not reported — upgrade the host to report encoder diagnostics.',
  'admin_devices.updater_not_reported': 'Not reported — upgrade the host to report updater diagnostics.',
  'admin_devices.updater_installed': 'Installed version',
  'admin_devices.updater_last_result': 'Last result',
  'admin_devices.updater_service': 'Service',
  'admin_devices.updater_service_stopped': 'stopped — auto-update disabled',
  'admin_devices.updater_last_check': 'Last check',
  'admin_devices.updater_pending': 'Pending install',
  'admin_devices.updater_rollback': 'Rolled back',
  'admin_devices.updater_rollback_to': 'to {target}',
  'admin_devices.updater_lifecycle': 'Currently'
} as const;

export type DeviceConsoleText = keyof typeof DEVICE_CONSOLE_TEXTS;

type Lookup = (key: MessageKey, options?: TranslateOptions) => string;

export function deviceConsoleText(lookup: Lookup, key: DeviceConsoleText, values?: TranslateOptions['values']): string {
  return lookup(key as MessageKey, { default: DEVICE_CONSOLE_TEXTS[key], values });
}
