import { errorMessage } from '../../shell/state/errorMessage';
import { OXU_LOG_MESSAGE_LIMIT } from './activityLog';

/** A failure as the section shows it: trimmed and cut to the log's message length. */
export function failureText(error: unknown, fallback: string): string {
  const text = errorMessage(error, fallback).trim();
  return (text.length > 0 ? text : fallback).slice(0, OXU_LOG_MESSAGE_LIMIT);
}
