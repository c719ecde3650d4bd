// What the three Selto dialogs decide about an entry before it reaches the workspace state: the
// workspace name loses its typed extension, blank entries and over-long panel titles are refused,
// and only one error is shown at a time.

import { NAME_MAX_BYTES, utf8Length } from '../model/names';

export { WORKSPACE_EXTENSION, stripWorkspaceExtension } from '../model/names';
export const WORKSPACE_NAME_MAX_CHARS = 120;
export const PANEL_TITLE_MAX_CHARS = 200;

export const EMPTY_WORKSPACE_NAME = 'Enter a workspace name.';
export const EMPTY_PANEL_TITLE = 'Enter a panel title.';
export const PANEL_TITLE_TOO_LONG = 'Panel titles must be 200 bytes or fewer.';


export type EntryCheck = { ok: true; value: string } | { ok: false; error: string };

/** A workspace name as submitted: trimmed, and refused only when nothing is left. */
export function checkWorkspaceEntry(entry: string): EntryCheck {
  const value = entry.trim();
  return value === '' ? { ok: false, error: EMPTY_WORKSPACE_NAME } : { ok: true, value };
}

/** A panel title as submitted: trimmed, not blank, and at most 200 bytes once encoded as UTF-8. */
export function checkPanelTitleEntry(entry: string): EntryCheck {
  const value = entry.trim();
  if (value === '') return { ok: false, error: EMPTY_PANEL_TITLE };
  if (utf8Length(value) > NAME_MAX_BYTES) return { ok: false, error: PANEL_TITLE_TOO_LONG };
  return { ok: true, value };
}

export interface ShownError {
  text: string;
  /** Whose error it is: the dialog's own check, or the one the workspace state reported. */
  source: 'own' | 'given';
}

/** The dialog's own error wins; the given one shows only while it is not hidden by typing. */
export function shownError(own: string | null, given: string | null | undefined, givenHidden = false): ShownError | null {
  if (own) return { text: own, source: 'own' };
  if (given && !givenHidden) return { text: given, source: 'given' };
  return null;
}

/** The field's description: its help line, then the error that shows, when one has an identifier. */
export function describedBy(helpId: string, errorId: string | null | undefined): string {
  return errorId ? `${helpId} ${errorId}` : helpId;
}
