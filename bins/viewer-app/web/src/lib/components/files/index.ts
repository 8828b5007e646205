export { default as FileBrowser } from './FileBrowser.svelte';
export { default as FilePane } from './FilePane.svelte';
export { default as TransfersOverview } from './TransfersOverview.svelte';
