// Rules that workspace names and panel titles share wherever they are typed or stored.

export const WORKSPACE_EXTENSION = '.qxw';
/** Names and titles are limited in UTF-8 bytes, as the store on disk counts them. */
export const NAME_MAX_BYTES = 200;

const TRAILING_EXTENSION = /\.qxw$/i;
const encoder = new TextEncoder();

export function utf8Length(text: string): number {
  return encoder.encode(text).length;
}

/** Drops every ".qxw" at the end of a name, in any letter case, as often as it repeats. */
export function stripWorkspaceExtension(name: string): string {
  let value = name;
  while (TRAILING_EXTENSION.test(value)) value = value.slice(0, -WORKSPACE_EXTENSION.length);
  return value;
}
