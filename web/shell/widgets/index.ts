export { default as LibraryLoader } from './LibraryLoader.svelte';
export { default as ModalDialog } from './ModalDialog.svelte';
export { default as ContextMenu } from './ContextMenu.svelte';
export { default as VideoPlayer } from './VideoPlayer.svelte';
export { default as PhotoViewer } from './PhotoViewer.svelte';
export {
  contextMenu,
  openContextMenu,
  closeContextMenu,
  allowsNativeContextMenu,
  type ContextMenuItem,
  type ContextMenuIcon,
  type OpenContextMenu,
} from './contextMenu';
export { currentAppScale } from '../styles/appScale';
