// Dovn as the root mounts it: one registry and one node controller on the one gateway, the
// public-storage controller for the account settings, and the storage browser the node page and
// the settings open. The browser closes on every section change, Back, and sign-out.
import type { ComponentProps } from 'svelte';
import { controllerArea, screenPart, type SectionParts } from '../shell/sections/sectionArea';
import { StorageBrowserFlows } from './browser/StorageBrowserFlows';
import type { DovnGateway } from './gateways/DovnGateway';
import type DovnPage from './screens/DovnPage.svelte';
import StorageBrowserHost from './screens/StorageBrowserHost.svelte';
import { DovnController } from './state/DovnController';
import { DovnRegistry } from './state/DovnRegistry';
import { PublicStorageController } from './state/PublicStorageState';
import type { NodePolicyInput, StorageSpace } from './types';

/** Whom the node page tells that a node's stored content went away (the feed, through the root). */
export interface NodeContentLink {
  cleared(nodeId: string, space?: 'private' | 'public'): void;
  moved(sourceNodeId: string, targetNodeId: string): void;
}

export interface DovnRoot {
  readonly gateway: DovnGateway;
  readonly registry: DovnRegistry;
  readonly controller: DovnController;
  readonly publicStorage: PublicStorageController;
  readonly browser: StorageBrowserFlows;
}

export function createDovnRoot(gateway: DovnGateway, onChange: () => void): DovnRoot {
  const registry = new DovnRegistry();
  const controller = new DovnController(gateway, registry);
  const publicStorage = new PublicStorageController(gateway);
  const browser = new StorageBrowserFlows({
    gateway,
    nodes: () => controller.state.snapshot.nodes,
    refreshNodes: () => controller.state.refresh(true),
    refreshPublicStorage: () => publicStorage.state.refresh(true),
    onChange,
  });
  return { gateway, registry, controller, publicStorage, browser };
}

export function dovnParts(root: DovnRoot, content: NodeContentLink): SectionParts<ComponentProps<typeof DovnPage>> {
  const { controller, browser } = root;
  const state = controller.state;
  const area = controllerArea('dovn', controller);
  return {
    area: {
      ...area,
      leave: () => browser.close(),
      forget() {
        browser.close();
        area.forget?.();
      },
    },
    screenProps: () => ({
      snapshot: area.copy.value,
      onRefresh: () => state.refresh(),
      onRename: (id: string, name: string) => state.renameNode(id, name),
      onPolicy: (id: string, policy: NodePolicyInput) => state.updatePolicy(id, policy),
      onSpaces: (id: string, bytes: number) => state.updateSpaces(id, bytes),
      onQuickTest: (id: string) => state.requestQuickTest(id),
      onDelete: (id: string) => state.deleteNode(id),
      onClear: async (id: string) => {
        const cleared = await state.clearStorage(id);
        if (cleared) content.cleared(id);
        return cleared;
      },
      onClearPrivate: async (id: string) => {
        const cleared = await state.clearPrivateStorage(id);
        if (cleared) content.cleared(id, 'private');
        return cleared;
      },
      onMove: async (source: string, target: string) => {
        const moved = await state.moveStorage(source, target);
        if (moved) content.moved(source, target);
        return moved;
      },
      onList: (id: string, space: StorageSpace) => void browser.openNodeSpace(id, space),
    }),
    overlay: screenPart(StorageBrowserHost, () => ({ flows: browser, view: browser.view })),
    modalOpen: () => browser.open,
  };
}
