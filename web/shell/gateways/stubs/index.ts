export { createProfileStub, type ProfileStub } from './profileStub';
