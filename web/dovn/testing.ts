// Node records for tests: a node of 100 GB split in half, online, allowing everything.
import type { NodeSummary } from './types';

const GB = 1024 ** 3;
export function makeNode(given: Partial<NodeSummary> & { privateUsed?: number; publicUsed?: number; publicQuota?: number } = {}): NodeSummary {
  const { privateUsed = 0, publicUsed = 0, publicQuota: givenPublic, ...over } = given;
  const quotaBytes = over.quotaBytes ?? 100 * GB;
  const publicQuota = givenPublic ?? quotaBytes / 2;
  return {
    id: 'n1',
    deviceName: 'Node',
    online: true,
    lastSeenAt: 1,
    createdAt: 1,
    protocol: 'dovn/1',
    localAddresses: [],
    port: 8420,
    observedAddress: null,
    quotaBytes,
    usedBytes: privateUsed + publicUsed,
    spaces: { private: { quotaBytes: quotaBytes - publicQuota, usedBytes: privateUsed }, public: { quotaBytes: publicQuota, usedBytes: publicUsed } },
    policy: { allowDownloads: true, allowUploads: true, chargingOnly: false, ownerOnly: false, wifiOnly: false },
    metrics: { appVersion: '0.3.0', androidSdk: null },
    ...over,
  } as NodeSummary;
}

