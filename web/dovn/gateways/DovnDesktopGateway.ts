import { shellInvoke, type InvokeFunction } from '../../shell/gateways/invoke';
import { DovnGatewayBase } from './DovnGateway';

/** The account service through the shell's commands; the nodes directly, or through the relay. */
export class DovnDesktopGateway extends DovnGatewayBase {
  constructor(invoke: InvokeFunction = shellInvoke) {
    super(
      {
        list: () => invoke('dovn_list'),
        feedNodeIds: () => invoke('pirn_node_ids'),
        bootstrap: () => invoke('pirn_bootstrap'),
        publicStorage: () => invoke('pirn_public_storage'),
        reserve: (nodeId, bytes) => invoke('pirn_public_reserve', { bytes, nodeId }),
        renew: (reservationId) => invoke('pirn_public_renew', { reservationId }),
        commit: (reservationId, postId) => invoke('pirn_public_commit', { postId, reservationId }),
        cancel: (reservationId) => invoke('pirn_public_cancel', { reservationId }),
        release: (nodeId, postId) => invoke('pirn_public_release', { nodeId, postId }),
        access: (nodeId) => invoke('dovn_access', { nodeId }),
        deleteNode: (nodeId) => invoke('dovn_delete', { nodeId }),
        rename: (nodeId, name) => invoke('dovn_rename', { name, nodeId }),
        completeQuickTest: (nodeId, result) => invoke('dovn_complete_quick_test', { nodeId, result }),
        policy: (nodeId, policy) => invoke('dovn_update_policy', { nodeId, policy }),
        spaces: (nodeId, spaces) => invoke('dovn_update_spaces', { nodeId, spaces }),
        prepareMove: (sourceNodeId, targetNodeId) => invoke('dovn_prepare_storage_move', { sourceNodeId, targetNodeId }),
        completeMove: (moveId, sourceNodeId, targetNodeId) => invoke('dovn_complete_storage_move', { moveId, sourceNodeId, targetNodeId }),
        cancelMove: (moveId, sourceNodeId) => invoke('dovn_cancel_storage_move', { moveId, sourceNodeId }),
      },
      { inShell: true, invoke },
    );
  }
}
