export { DOVN_FALLBACK, DovnGatewayBase, type DovnGateway, type DovnServiceCalls } from './DovnGateway';
export { DovnDesktopGateway } from './DovnDesktopGateway';
export { DovnBrowserGateway, DOVN_REQUEST_TIMEOUT_MS, DOVN_SHORT_TIMEOUT_MS } from './DovnBrowserGateway';
export { createDovnGateway } from './createDovnGateway';
