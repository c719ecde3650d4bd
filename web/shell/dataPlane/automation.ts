// The data plane's test surface: what a test build's WebDriver session, or a browser test's page,
// drives the node code through. It holds no state of its own; the app's screens never use it.
import type { AccessProvider } from './accessCache';
import { createAccessProvider } from './accessProvider';
import { moveHostContent } from './contentMove';
import { DovnConnection } from './connection';
import { shellEnvironment, type DataPlaneEnvironment } from './environment';
import { clearHostPrivateStorage, clearHostStorage, deleteHostItem, listHostItems, readHostUsage } from './hostStorage';
import { runQuickTest } from './quickTest';
import { blobOfHeldParts, uploadResumable } from './uploads';

export function dataPlaneSurface(provider: AccessProvider, environment: (inShell: boolean) => DataPlaneEnvironment) {
  return {
    DovnConnection,
    uploadResumable,
    blobOfHeldParts,
    runQuickTest,
    readHostUsage,
    listHostItems,
    deleteHostItem,
    clearHostStorage,
    clearHostPrivateStorage,
    moveHostContent,
    provider,
    environment,
  };
}

export type DataPlaneSurface = ReturnType<typeof dataPlaneSurface>;

declare global {
  interface Window {
    __dovn: DataPlaneSurface;
  }
}

/** The shell's own access provider (`dovn_access`) and commands, as the section uses them. */
export function installAutomationSurface(): void {
  const shell = shellEnvironment();
  window.__dovn = Object.freeze(
    dataPlaneSurface(createAccessProvider(shell), (inShell) => ({ ...shell, inShell })),
  );
}
