export { default as AddSavedHostDialog } from './AddSavedHostDialog.svelte';
export { default as DevicePolicyCell } from './DevicePolicyCell.svelte';
export { default as DeviceRow } from './DeviceRow.svelte';
export { default as DeviceVersionCell } from './DeviceVersionCell.svelte';
export { default as EditDeviceDialog } from './EditDeviceDialog.svelte';
export { default as EditSavedHostDialog } from './EditSavedHostDialog.svelte';
export { default as NewGroupDialog } from './NewGroupDialog.svelte';
export { default as SavedHostRow } from './SavedHostRow.svelte';
