// The local message database in the real engine: a 1 MiB Blob and a picked File are stored in
// `trelvo-morv-v1` (the store's own schema) from the app's page, the app is restarted on the same
// home folder, and the same bytes come back with their types.
import assert from 'node:assert/strict';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { appMissing, fileNeeds } from './preconditions.mjs';
import { openAppIn } from './webdriver.mjs';

fileNeeds(appMissing());

const home = mkdtempSync(join(tmpdir(), 'trelvo-morv-store-home-'));

// The store's opening: version 2, `messages` keyed by `localKey` with its conversation index, `meta`.
const OPEN = `
  const open = () => new Promise((resolve, reject) => {
    const request = indexedDB.open('trelvo-morv-v1', 2);
    request.onupgradeneeded = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('messages')) {
        db.createObjectStore('messages', { keyPath: 'localKey' }).createIndex('byConversation', ['ownerId', 'conversationId', 'createdAt', 'id']);
      }
      if (!db.objectStoreNames.contains('meta')) db.createObjectStore('meta');
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });`;

const digest = `
  const digest = async (blob) => {
    const bytes = new Uint8Array(await blob.arrayBuffer());
    let sum = 0;
    for (let i = 0; i < bytes.length; i += 1) sum = (sum * 31 + bytes[i]) >>> 0;
    return { size: bytes.length, sum, type: blob.type, file: blob instanceof File };
  };`;

test('a stored Blob and File come back byte for byte after a restart', async () => {
  let app = await openAppIn(home);
  let written;
  try {
    written = await app.execute(
      `${OPEN}${digest}
       const big = new Uint8Array(1048576);
       for (let i = 0; i < big.length; i += 1) big[i] = (i * 7 + 3) & 0xff;
       const blob = new Blob([big], { type: 'application/octet-stream' });
       const file = new File(['%PDF-1.7 a small picked file'], 'picked.pdf', { type: 'application/pdf' });
       const db = await open();
       await new Promise((resolve, reject) => {
         const tx = db.transaction('messages', 'readwrite');
         tx.objectStore('messages').put({
           localKey: 'owner:m1', ownerId: 'owner', id: 'm1', conversationId: 'peer', senderId: 'peer', recipientId: 'owner',
           createdAt: 1, body: 'two files', status: 'delivered',
           attachments: [
             { id: 'a', name: 'big.bin', mimeType: 'application/octet-stream', size: big.length, blob },
             { id: 'b', name: 'picked.pdf', mimeType: 'application/pdf', size: file.size, blob: file },
           ],
         });
         tx.oncomplete = resolve;
         tx.onerror = () => reject(tx.error);
       });
       db.close();
       return [await digest(blob), await digest(file)];`,
    );
  } finally {
    await app.stop();
  }

  app = await openAppIn(home);
  try {
    const read = await app.execute(
      `${OPEN}${digest}
       const db = await open();
       const record = await new Promise((resolve, reject) => {
         const request = db.transaction('messages').objectStore('messages').get('owner:m1');
         request.onsuccess = () => resolve(request.result);
         request.onerror = () => reject(request.error);
       });
       db.close();
       if (!record) return null;
       return Promise.all(record.attachments.map((a) => digest(a.blob)));`,
    );
    assert.deepEqual(read, written);
    assert.equal(read[0].size, 1048576);
    assert.equal(read[1].type, 'application/pdf');
  } finally {
    await app.stop();
  }
});
