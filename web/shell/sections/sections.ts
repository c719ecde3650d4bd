// The nine sections, the role rule and the remembered last section.

import { defaultStorage } from '../preferences/storage';

export type SectionId = 'pirn' | 'morv' | 'vurma' | 'dovn' | 'selto' | 'oxu' | 'femrila' | 'wostan' | 'sefa';
export type Role = 'superadmin' | 'admin' | 'user';

export interface SectionEntry {
  id: SectionId;
  label: string;
  description: string;
}

export const SECTIONS: readonly SectionEntry[] = Object.freeze([
  { id: 'pirn', label: 'Pirn', description: 'Public social feed' },
  { id: 'morv', label: 'Morv', description: 'Direct messages and file sharing' },
  { id: 'vurma', label: 'Vurma', description: 'Community spaces and group communication' },
  { id: 'dovn', label: 'Dovn', description: 'Personal data node' },
  { id: 'selto', label: 'Selto', description: 'Knowledge and encyclopedias' },
  { id: 'oxu', label: 'Oxu', description: 'Language tools and personal learning' },
  { id: 'femrila', label: 'Femrila', description: 'Preferences, privacy, and account security' },
  { id: 'wostan', label: 'Wostan', description: 'Administration and service health' },
  { id: 'sefa', label: 'Sefa', description: 'Your public profile' },
] satisfies SectionEntry[]);

export const DEFAULT_SECTION: SectionId = 'pirn';
export const LAST_SECTION_KEY = 'trelvo.app.v1';
/** The former product's key, read only when the current one is absent. */
export const FORMER_LAST_SECTION_KEY = 'ostemira.app.v1';

const IDS = new Set<string>(SECTIONS.map((entry) => entry.id));

export function isSectionId(value: unknown): value is SectionId {
  return typeof value === 'string' && IDS.has(value);
}

export function sectionsForRole(role: string | null | undefined): SectionEntry[] {
  if (role === 'superadmin') return [...SECTIONS];
  return SECTIONS.filter((entry) => entry.id !== 'wostan');
}

export function sectionLabel(id: string): string {
  return SECTIONS.find((entry) => entry.id === id)?.label ?? 'Trelvo';
}

export function allowedSection(id: string, role: string | null | undefined): SectionId {
  return sectionsForRole(role).some((entry) => entry.id === id) ? (id as SectionId) : DEFAULT_SECTION;
}

function parseRecord(text: string | null): SectionId | null {
  let value: unknown;
  try {
    value = JSON.parse(text ?? 'null');
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const record = value as { lastSection?: unknown; version?: unknown };
  if (record.version !== 1 || !isSectionId(record.lastSection)) return null;
  return record.lastSection;
}

function recordText(id: SectionId): string {
  return JSON.stringify({ lastSection: id, version: 1 });
}

export function readLastSection(storage: Storage | null = defaultStorage()): SectionId {
  if (!storage) return DEFAULT_SECTION;
  try {
    const current = storage.getItem(LAST_SECTION_KEY);
    if (current !== null) return parseRecord(current) ?? DEFAULT_SECTION;
    const former = storage.getItem(FORMER_LAST_SECTION_KEY);
    if (former === null) return DEFAULT_SECTION;
    const id = parseRecord(former);
    if (id === null) return DEFAULT_SECTION;
    // Former-name migration: copy, then remove; a failed copy keeps the former record.
    try {
      storage.setItem(LAST_SECTION_KEY, recordText(id));
      storage.removeItem(FORMER_LAST_SECTION_KEY);
    } catch {
      // Storage full or denied: still use the remembered section.
    }
    return id;
  } catch {
    return DEFAULT_SECTION;
  }
}

export function saveLastSection(id: string, storage: Storage | null = defaultStorage()): void {
  if (!storage || !isSectionId(id)) return;
  try {
    storage.setItem(LAST_SECTION_KEY, recordText(id));
  } catch {
    // Full or denied: dropped silently.
  }
}
