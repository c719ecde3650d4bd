export { createMorvStub, type MorvStub } from './morvStub';
export { createProfileStub, type ProfileStub } from './profileStub';
