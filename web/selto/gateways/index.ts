export type { WorkspaceGateway } from './WorkspaceGateway';
export { WorkspaceDesktopGateway, MEDIA_CHUNK_BYTES, base64UrlHeader, chunkBytes } from './WorkspaceDesktopGateway';
export {
  WorkspaceBrowserGateway,
  BROWSER_LIBRARY_KEY,
  FORMER_BROWSER_LIBRARY_KEY,
  type WorkspaceBrowserGatewayOptions,
} from './WorkspaceBrowserGateway';
export { BrowserCanvasMediaStore, MEDIA_DATABASE } from './BrowserCanvasMediaStore';
export { checkObjectTitle, checkWorkspaceName } from './browserNames';
