// The boot: finds the mount point, marks the page as running in the desktop shell and mounts the
// root, which picks every section's gateway by the platform check once the sections have loaded.
// First: it starts the session check, which then runs while the rest is evaluated and mounted.
import { bootAuthGateway } from './shell/auth/bootCheck';
import { mount } from 'svelte';
import './shell/styles/app.css';
import AppRoot from './root/AppRoot.svelte';
import { isDesktopShell } from './shell/gateways/platform';
import { isAutomated } from './shell/ipc';
import { afterFirstFrame } from './shell/afterFirstFrame';
import { createAppearanceGateway } from './shell/preferences/appearanceGateway';
import { installAppTooltips } from './shell/widgets/appTooltip';

const target = document.getElementById('app');
if (!target) throw new Error('Application mount point was not found.');

const desktop = isDesktopShell();
// The style sheet keys the rounded frame on it.
if (desktop) document.documentElement.setAttribute('data-trelvo-platform', 'desktop');

// WebDriver sessions of test builds reach the node code and the media release (which they drive
// against the real engine) through a test surface; release builds never set the flag, and the
// modules are not loaded without it. It loads after the first frame, as it would otherwise sit in
// the first screen's way, which a user's app never has; the timer covers a window that draws no
// frames.
if (isAutomated()) {
  afterFirstFrame(() => {
    void import('./shell/dataPlane/automation').then((m) => m.installAutomationSurface());
    void import('./shell/widgets/mediaRelease').then((m) => Object.assign(window, { __trelvoMedia: Object.freeze({ releaseMedia: m.releaseMedia }) }));
  }, 1000);
}

mount(AppRoot, {
  target,
  props: { appearanceGateway: createAppearanceGateway(), authGateway: bootAuthGateway, bootGateways: true },
});

// Titles show in the page's own tooltip, which goes with its element (see appTooltip.ts).
installAppTooltips();
