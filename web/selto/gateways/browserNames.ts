// Name and title rules of the plain-browser library, matching what the desktop store accepts so
// that a library can move between the two.
import { NAME_MAX_BYTES, stripWorkspaceExtension, utf8Length } from '../model/names';

const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])$/;
const RESERVED_CHARACTERS = /[\u0000-\u001f\u007f-\u009f/\\<>:"|?*]/;
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f-\u009f]/;

/** The workspace name to store, without `.qxw`; throws the user's sentence when it breaks a rule. */
export function checkWorkspaceName(name: string): string {
  if (/^\s|\s$/u.test(name)) throw new Error('Workspace names cannot start or end with whitespace.');
  const stripped = stripWorkspaceExtension(name);
  if (stripped.length === 0) throw new Error('Enter a workspace name.');
  if (stripped === '.' || stripped === '..') throw new Error('Choose a workspace name without path components.');
  if (stripped.endsWith('.')) throw new Error('Workspace names cannot end with a period.');
  if (utf8Length(stripped) > NAME_MAX_BYTES) throw new Error('Workspace names must be 200 bytes or fewer.');
  if (RESERVED_CHARACTERS.test(stripped)) {
    throw new Error('Workspace names cannot contain path separators or reserved filename characters.');
  }
  const device = stripped.split('.')[0].replace(/[a-z]/g, (letter) => letter.toUpperCase());
  if (RESERVED.test(device)) {
    throw new Error('Choose a workspace name that is portable across operating systems.');
  }
  return stripped;
}

/** The trimmed object title; throws the user's sentence when it breaks a rule. */
export function checkObjectTitle(title: string): string {
  const trimmed = title.trim();
  if (trimmed.length === 0) throw new Error('Enter an object title.');
  if (utf8Length(trimmed) > NAME_MAX_BYTES) throw new Error('Object titles must be 200 bytes or fewer.');
  if (CONTROL_CHARACTERS.test(trimmed)) throw new Error('Object titles cannot contain control characters.');
  return trimmed;
}

/** Names that differ only in letter case are the same workspace; accents still count. */
export function sameWorkspaceName(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase() || a.toUpperCase() === b.toUpperCase();
}
