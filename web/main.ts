// The boot: finds the mount point, picks every gateway's form by the platform check, marks the
// page as running in the desktop shell and mounts the root.
// First: it starts the session check, which then runs while the rest is evaluated and mounted.
import { bootAuthGateway } from './shell/auth/bootCheck';
import { mount } from 'svelte';
import './shell/styles/app.css';
import AppRoot from './root/AppRoot.svelte';
import { bootGateways } from './root/sectionTable';
import { isDesktopShell } from './shell/gateways/platform';
import { isAutomated } from './shell/ipc';
import { createAppearanceGateway } from './shell/preferences/appearanceGateway';
import type { WorkspaceGateway } from './selto/gateways/WorkspaceGateway';

const target = document.getElementById('app');
if (!target) throw new Error('Application mount point was not found.');

const desktop = isDesktopShell();
// The style sheet keys the rounded frame on it.
if (desktop) document.documentElement.setAttribute('data-trelvo-platform', 'desktop');

// WebDriver sessions of test builds reach the node code through a test surface; release builds
// never set the flag, and the module is not loaded without it.
if (isAutomated()) void import('./shell/dataPlane/automation').then((m) => m.installAutomationSurface());

const gateways = bootGateways(desktop);
mount(AppRoot, {
  target,
  props: {
    appearanceGateway: createAppearanceGateway(),
    authGateway: bootAuthGateway,
    ...gateways,
    workspaceGateway: gateways.workspaceGateway as WorkspaceGateway,
  },
});
