/** A rejected promise carrying a stub's sentence. */
export function fail<T = never>(text: string): Promise<T> {
  return Promise.reject(new Error(text));
}
