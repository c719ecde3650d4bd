// Readers of the workspace records as the commands and the browser library answer them. They copy
// fields without testing their types; documents go through the normalisers.

import { isRecord } from './canvasDocument';
import { normalizeObjectDocument, parseObjectDocument } from './objectDocument';
import type { LibraryListing, ObjectRecord, WorkspaceFile, WorkspaceRecord } from './types';

type Raw = Record<string, any>;

function raw(value: unknown): Raw {
  return isRecord(value) ? value : {};
}

function array(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

export function normalizeWorkspaceFile(value: unknown): WorkspaceFile {
  const source = raw(value);
  const out: WorkspaceFile = { id: source.id, name: source.name, path: source.path };
  if (source.warning !== undefined) out.warning = source.warning;
  return out;
}

export function normalizeLibraryListing(value: unknown): LibraryListing {
  const source = raw(value);
  return { files: array(source.files).map(normalizeWorkspaceFile), warnings: [...array(source.warnings)] as string[] };
}

export function normalizeObjectRecord(value: unknown): ObjectRecord {
  const source = raw(value);
  const document = isRecord(source.document)
    ? normalizeObjectDocument(source.document)
    : parseObjectDocument(typeof source.documentJson === 'string' ? source.documentJson : '');
  const out: ObjectRecord = { document, id: source.id, title: source.title, type: source.type };
  if (source.warning !== undefined) out.warning = source.warning;
  return out;
}

export function normalizeWorkspaceRecord(value: unknown): WorkspaceRecord {
  const source = raw(value);
  const out: WorkspaceRecord = {
    id: source.id,
    name: source.name,
    objects: array(source.objects).map(normalizeObjectRecord),
    path: source.path,
    warnings: [...array(source.warnings)] as string[],
  };
  if (source.warning !== undefined) out.warning = source.warning;
  return out;
}

/** The listing entry of an open workspace. */
export function workspaceFileOf(record: WorkspaceRecord): WorkspaceFile {
  const out: WorkspaceFile = { id: record.id, name: record.name, path: record.path };
  if (record.warning !== undefined) out.warning = record.warning;
  return out;
}
