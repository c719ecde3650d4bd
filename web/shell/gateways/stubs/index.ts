export { createVurmaStub, type VurmaStub, OFFLINE_STUN_URL } from './vurmaStub';
export { createMorvStub, type MorvStub } from './morvStub';
export { createProfileStub, type ProfileStub } from './profileStub';
