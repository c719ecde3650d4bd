// The seeded Morv conversation the message-list benchmarks share: the same texts and pictures in the
// app's own `trelvo-morv-v1` database and in the bare window's plain list. `SEEDED` is page source
// that defines `pictures`, `bodyOf(i)`, `ownAt(i)` and `pictureAt(i)`.
export const SEEDED = `
  const png = (w, h, color) => new Promise((resolve) => {
    const canvas = document.createElement('canvas'); canvas.width = w; canvas.height = h;
    const c = canvas.getContext('2d'); c.fillStyle = color; c.fillRect(0, 0, w, h); canvas.toBlob(resolve, 'image/png');
  });
  const pictures = [await png(640, 480, '#4d8f7a'), await png(480, 640, '#8f4d6a'), await png(800, 300, '#4d5f8f')];
  const words = 'the quick brown fox jumps over a lazy dog while the river runs past the old mill'.split(' ');
  const bodyOf = (i) => 'message ' + i + ' ' + words.slice(0, 1 + ((i * 7) % words.length)).join(' ').repeat(1 + (i % 4));
  const ownAt = (i) => i % 3 === 0;
  const pictureAt = (i) => (i % 8 === 0 ? pictures[i % pictures.length] : null);`;

/**
 * Page source (the body of an async function) that writes `count` messages between `owner` and
 * `peer` into the app's database, ids `${prefix}-000000` upwards, the newest one a minute ago.
 * Arguments: [owner, peer, count, prefix].
 */
export const SEED_CONVERSATION = `const [owner, peer, count, longPrefix] = arguments;
  ${SEEDED}
  const db = await new Promise((resolve, reject) => { const r = indexedDB.open('trelvo-morv-v1'); r.onsuccess = () => resolve(r.result); r.onerror = () => reject(r.error); });
  const tx = db.transaction('messages', 'readwrite');
  const store = tx.objectStore('messages');
  for (let i = 0; i < count; i++) {
    const own = ownAt(i);
    const id = longPrefix + '-' + String(i).padStart(6, '0');
    const blob = pictureAt(i);
    const attachments = blob ? [{ id: id + '-a0', name: 'picture-' + i + '.png', mimeType: 'image/png', size: blob.size, blob }] : [];
    store.put({ localKey: owner + ':' + id, ownerId: owner, id, conversationId: peer, senderId: own ? owner : peer, recipientId: own ? peer : owner,
      createdAt: Date.now() - (count - i) * 60_000, body: bodyOf(i), status: 'read', attachments });
  }
  await new Promise((resolve, reject) => { tx.oncomplete = resolve; tx.onerror = () => reject(tx.error); });
  db.close();
  return count;`;
