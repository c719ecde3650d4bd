import { isDesktopShell, shellInvoke, type InvokeFunction } from '../gateways';

/**
 * Where the data plane runs: the desktop form (inside the shell, commands through `invoke`) or the
 * browser form. Defaults to the shell's own, so a browser test can run the desktop form.
 */
export interface DataPlaneEnvironment {
  inShell: boolean;
  invoke: InvokeFunction;
}

export function shellEnvironment(): DataPlaneEnvironment {
  return { inShell: isDesktopShell(), invoke: shellInvoke };
}

export function environmentOf(given?: Partial<DataPlaneEnvironment>): DataPlaneEnvironment {
  const base = given?.inShell !== undefined && given?.invoke ? null : shellEnvironment();
  return { inShell: given?.inShell ?? base!.inShell, invoke: given?.invoke ?? base!.invoke };
}
