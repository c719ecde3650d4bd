// The boot: finds the mount point, marks the page as running in the desktop shell and mounts the
// root, which picks every section's gateway by the platform check once the sections have loaded.
// First: it starts the session check, which then runs while the rest is evaluated and mounted.
import { bootAuthGateway } from './shell/auth/bootCheck';
import { mount } from 'svelte';
import './shell/styles/app.css';
import AppRoot from './root/AppRoot.svelte';
import { isDesktopShell } from './shell/gateways/platform';
import { isAutomated } from './shell/ipc';
import { createAppearanceGateway } from './shell/preferences/appearanceGateway';

const target = document.getElementById('app');
if (!target) throw new Error('Application mount point was not found.');

const desktop = isDesktopShell();
// The style sheet keys the rounded frame on it.
if (desktop) document.documentElement.setAttribute('data-trelvo-platform', 'desktop');

// WebDriver sessions of test builds reach the node code through a test surface; release builds
// never set the flag, and the module is not loaded without it.
if (isAutomated()) void import('./shell/dataPlane/automation').then((m) => m.installAutomationSurface());

mount(AppRoot, {
  target,
  props: { appearanceGateway: createAppearanceGateway(), authGateway: bootAuthGateway, bootGateways: true },
});
