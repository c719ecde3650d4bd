/**
 * A named token for one area's state. The token, not the name, is the identity: two keys made
 * from the same name are different keys.
 */
// eslint-disable-next-line @typescript-eslint/no-unused-vars
export class StateKey<S = unknown> {
  readonly name: string;
  readonly token: symbol;
  // Phantom member so that keys of different snapshot types do not mix.
  declare readonly __snapshot?: S;

  constructor(name: string) {
    const trimmed = typeof name === 'string' ? name.trim() : '';
    if (trimmed.length === 0) throw new Error('A state key must have a name.');
    this.name = trimmed;
    this.token = Symbol(trimmed);
  }
}
