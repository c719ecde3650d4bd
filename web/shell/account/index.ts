export { default as AccountSettings } from './AccountSettings.svelte';
export { default as AccountChangeDialog } from './AccountChangeDialog.svelte';
export type { PublicStorageSummary, VurmaStorageSummary } from './types';
export type { AccountChange, AccountChangeMode } from './accountChange';
export { formatBytes, formatTimestamp, barShare, sessionDeviceName } from './format';
