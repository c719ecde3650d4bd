// The activity log: the user's failed trainer operations, kept in local storage so that they
// survive a restart.
import type { OxuLogEntry } from './types';

export const OXU_LOG_LIMIT = 20;
export const OXU_LOG_MESSAGE_LIMIT = 2000;
export const OXU_LOG_OPERATION_LIMIT = 120;

export function activityLogKey(userId: string): string {
  return `trelvo.oxu.errors.v1.${userId}`;
}

export function loadActivityLog(storage: Storage | null, userId: string): OxuLogEntry[] {
  if (!storage) return [];
  try {
    const parsed: unknown = JSON.parse(storage.getItem(activityLogKey(userId)) ?? '[]');
    if (!Array.isArray(parsed)) return [];
    const entries: OxuLogEntry[] = [];
    for (const item of parsed) {
      if (typeof item !== 'object' || item === null) continue;
      const { at, message, operation } = item as Record<string, unknown>;
      if (typeof at !== 'number' || !Number.isFinite(at) || typeof message !== 'string' || typeof operation !== 'string') continue;
      entries.push({
        at,
        message: message.trim().slice(0, OXU_LOG_MESSAGE_LIMIT),
        operation: operation.trim().slice(0, OXU_LOG_OPERATION_LIMIT),
      });
    }
    return entries.slice(0, OXU_LOG_LIMIT);
  } catch {
    return [];
  }
}

export function saveActivityLog(storage: Storage | null, userId: string, entries: readonly OxuLogEntry[]): void {
  if (!storage) return;
  try {
    if (entries.length === 0) storage.removeItem(activityLogKey(userId));
    else storage.setItem(activityLogKey(userId), JSON.stringify(entries));
  } catch {
    // A refused write keeps the log in memory only.
  }
}

/** The log as the Copy log button writes it: one line per entry, newest first. */
export function activityLogText(entries: readonly OxuLogEntry[]): string {
  return entries.map((entry) => `[${new Date(entry.at).toISOString()}] ${entry.operation}: ${entry.message}`).join('\n');
}
