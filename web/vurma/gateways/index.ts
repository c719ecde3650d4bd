export { VurmaDesktopGateway } from './VurmaDesktopGateway';
export { VurmaBrowserGateway, VURMA_REQUEST_TIMEOUT_MS } from './VurmaBrowserGateway';
export { createOfflineVurmaGateway, OFFLINE_STUN_URL, ROUTING_UNAVAILABLE } from './offlineVurmaGateway';
export { createVurmaGateway } from './createVurmaGateway';
export { VurmaCheckedGateway } from './VurmaCheckedGateway';
