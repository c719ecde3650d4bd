export { MORV_SERVICE_FALLBACK, type MorvGateway } from './MorvGateway';
export { MorvDesktopGateway } from './MorvDesktopGateway';
export { MorvBrowserGateway, MORV_REQUEST_TIMEOUT_MS } from './MorvBrowserGateway';
export { createMorvGateway } from './createMorvGateway';
