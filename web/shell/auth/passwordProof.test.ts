import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { passwordProof } from './passwordProof';

// The backend's known answers: both forms must give the same proof for every valid name.
interface Vector {
  username: string;
  password: string;
  proof: string;
}
const HERE = typeof __dirname === 'string' ? __dirname : dirname(fileURLToPath(import.meta.url));
const vectors: Vector[] = JSON.parse(
  readFileSync(join(HERE, '../../../account/testdata/password_proof_vectors.json'), 'utf8'),
);

describe('passwordProof', () => {
  it('holds a fixture to check against', () => {
    expect(vectors.length).toBeGreaterThan(3);
  });

  it.each(vectors.map((v) => [JSON.stringify(v.username), JSON.stringify(v.password), v] as const))(
    'user %s with password %s gives the backend proof',
    async (_name, _password, vector) => {
      const proof = await passwordProof(vector.username, vector.password);
      expect(proof).toBe(vector.proof);
      expect(proof).toMatch(/^[A-Za-z0-9_-]{43}$/);
    },
    20_000,
  );
});
