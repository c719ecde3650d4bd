import { mount } from 'svelte';
import './styles/app.css';
import AppRoot from './root/AppRoot.svelte';
import { createAppearanceGateway } from './preferences/appearanceGateway';
import { createAuthGateway } from './auth/createAuthGateway';
import { createWorkspaceGateway } from '../selto/gateways/createWorkspaceGateway';

const target = document.getElementById('app');
if (!target) throw new Error('Application mount point was not found.');

// The workspace gateway decides the platform; the style sheet keys the rounded frame on it.
const workspaceGateway = createWorkspaceGateway();
if (workspaceGateway.platform === 'desktop') {
  document.documentElement.setAttribute('data-trelvo-platform', 'desktop');
}

mount(AppRoot, {
  target,
  props: {
    appearanceGateway: createAppearanceGateway(),
    authGateway: createAuthGateway(),
    workspaceGateway,
  },
});
