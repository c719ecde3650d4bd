import { fail } from './fail';

export function createProfileStub() {
  return {
    load: async (..._args: unknown[]): Promise<null> => null,
    save: (..._args: unknown[]) => fail('Profile storage is unavailable.'),
  };
}

export type ProfileStub = ReturnType<typeof createProfileStub>;
