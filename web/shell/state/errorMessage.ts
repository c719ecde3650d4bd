/**
 * The text an area shows for a caught failure: a rejected command's sentence, else the error's
 * message, else the area's fallback.
 */
export function errorMessage(error: unknown, fallback: string): string {
  if (typeof error === 'string') {
    if (error.trim().length > 0) return error;
    return fallback;
  }
  if (error instanceof Error || (typeof error === 'object' && error !== null && 'message' in error)) {
    const message = (error as { message: unknown }).message;
    if (typeof message === 'string' && message.trim().length > 0) return message;
  }
  return fallback;
}
