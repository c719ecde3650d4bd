import { invoke, invokeBytes, type InvokeArgs, type RawInvokeOptions } from '../ipc';
import { shellSessionEnds } from '../sessionEnds';

export type { InvokeArgs, RawInvokeOptions };

/**
 * How a desktop gateway calls a command: JSON arguments, or raw bytes with headers. Rejects with
 * the command's sentence as text. Tests pass their own function of this form.
 */
export type InvokeFunction = <T = unknown>(
  command: string,
  args?: InvokeArgs | Uint8Array,
  options?: RawInvokeOptions,
) => Promise<T>;

/** The shell's own invoke in the form desktop gateways take; its refusals for want of a session are signalled. */
export const shellInvoke: InvokeFunction = <T>(
  command: string,
  args?: InvokeArgs | Uint8Array,
  options?: RawInvokeOptions,
): Promise<T> =>
  shellSessionEnds.watch(() =>
    args instanceof Uint8Array ? invoke<T>(command, args, options ?? {}) : invoke<T>(command, args),
  );

/**
 * How a desktop gateway reads a command that answers bytes (`canvas_read_media_chunk`): the bytes
 * as they are, not a JSON array of byte values; null when the answer is not bytes.
 */
export type InvokeBytesFunction = (command: string, args: InvokeArgs) => Promise<Uint8Array | null>;

/** The shell's own bytes reader. */
export const shellInvokeBytes: InvokeBytesFunction = (command, args) =>
  shellSessionEnds.watch(() => invokeBytes(command, args));
