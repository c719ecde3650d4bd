// A long WebM made cheaply from a short one, for benchmarks that need a large video file: the
// short file's clusters (each opening with a key frame) are written again and again with their
// times moved on, under the short file's own track, with a duration and cues, so the result is a
// valid, seekable, low-bitrate video of any size. No encoder is needed.
import { closeSync, openSync, readFileSync, writeSync } from 'node:fs';

const ID = {
  ebml: '1a45dfa3',
  segment: '18538067',
  seekHead: '114d9b74',
  seek: '4dbb',
  seekId: '53ab',
  seekPosition: '53ac',
  info: '1549a966',
  timecodeScale: '2ad7b1',
  duration: '4489',
  tracks: '1654ae6b',
  cluster: '1f43b675',
  timecode: 'e7',
  simpleBlock: 'a3',
  blockGroup: 'a0',
  cues: '1c53bb6b',
  cuePoint: 'bb',
  cueTime: 'b3',
  cueTrackPositions: 'b7',
  cueTrack: 'f7',
  cueClusterPosition: 'f1',
};

function readId(b, at) {
  let len = 1;
  for (let mask = 0x80; !(b[at] & mask); mask >>= 1) len++;
  return { len, id: b.subarray(at, at + len).toString('hex') };
}

function readSize(b, at) {
  let len = 1;
  let mask = 0x80;
  while (len <= 8 && !(b[at] & mask)) {
    len++;
    mask >>= 1;
  }
  let value = b[at] & (mask - 1);
  for (let i = 1; i < len; i++) value = value * 256 + b[at + i];
  return { len, value, unknown: value === 2 ** (7 * len) - 1 };
}

/** The children of the element whose data is b[start, end): {id, start (of the element), data, end}. */
function children(b, start, end) {
  const out = [];
  for (let at = start; at < end; ) {
    const id = readId(b, at);
    const size = readSize(b, at + id.len);
    const data = at + id.len + size.len;
    const stop = size.unknown ? end : data + size.value;
    out.push({ id: id.id, start: at, data, end: stop });
    at = stop;
  }
  return out;
}

function uint(value, bytes) {
  const out = Buffer.alloc(bytes);
  let v = BigInt(value);
  for (let i = bytes - 1; i >= 0; i--) {
    out[i] = Number(v & 0xffn);
    v >>= 8n;
  }
  return out;
}

function sizeField(n) {
  for (let len = 1; len <= 8; len++)
    if (n < 2 ** (7 * len) - 1) {
      const out = uint(n, len);
      out[0] |= 0x80 >> (len - 1);
      return out;
    }
  throw new Error('element too large');
}

const element = (id, ...parts) => {
  const body = Buffer.concat(parts);
  return Buffer.concat([Buffer.from(id, 'hex'), sizeField(body.length), body]);
};
const uintElement = (id, value, bytes = 8) => element(id, uint(value, bytes));

/**
 * Writes at `target` a WebM of about `bytes` bytes made of the clusters of the WebM at `source`
 * repeated. Answers the file's size and its length in seconds.
 */
export function writeLongWebm(source, target, bytes) {
  const b = readFileSync(source);
  const top = children(b, 0, b.length);
  const header = top.find((e) => e.id === ID.ebml);
  const segment = top.find((e) => e.id === ID.segment);
  const parts = children(b, segment.data, segment.end);
  const tracks = parts.find((e) => e.id === ID.tracks);
  const info = parts.find((e) => e.id === ID.info);
  const scaleElement = children(b, info.data, info.end).find((e) => e.id === ID.timecodeScale);
  const scale = scaleElement ? Number(b.readUIntBE(scaleElement.data, scaleElement.end - scaleElement.data)) : 1_000_000;
  // Each cluster: its time in the source and its blocks, copied as they are (their times are
  // relative to the cluster's, after a one-byte track number).
  const clusters = parts
    .filter((e) => e.id === ID.cluster)
    .map((c) => {
      const inside = children(b, c.data, c.end);
      const time = inside.find((e) => e.id === ID.timecode);
      const blocks = inside.filter((e) => e.id === ID.simpleBlock);
      return {
        time: b.readUIntBE(time.data, time.end - time.data),
        times: blocks.map((e) => b.readInt16BE(e.data + 1)),
        blocks: Buffer.concat(blocks.map((e) => b.subarray(e.start, e.end))),
      };
    });
  // One pass of the source lasts until one frame after its last block.
  const first = clusters[0].times;
  const frameTicks = first.length > 1 ? first[1] - first[0] : 33;
  const period = clusters.at(-1).time + clusters.at(-1).times.at(-1) + frameTicks;
  // Every number in a cluster and a cue point is written at a fixed width, so each pass takes
  // the same bytes.
  const cuePoint = (time, position) =>
    element(ID.cuePoint, uintElement(ID.cueTime, time), element(ID.cueTrackPositions, uintElement(ID.cueTrack, 1, 1), uintElement(ID.cueClusterPosition, position)));
  const cluster = (time, blocks) => element(ID.cluster, uintElement(ID.timecode, time), blocks);
  const perPass = clusters.reduce((n, c) => n + cluster(0, c.blocks).length + cuePoint(0, 0).length, 0);
  const passes = Math.max(1, Math.ceil(bytes / perPass));
  const durationTicks = passes * period;

  // Fixed-size head: a seek head naming the info, the tracks and the cues, whose place is known
  // only at the end, so the head is written twice.
  const infoElement = element(
    ID.info,
    uintElement(ID.timecodeScale, scale, 4),
    element(ID.duration, (() => { const f = Buffer.alloc(8); f.writeDoubleBE(durationTicks); return f; })()),
  );
  const tracksElement = b.subarray(tracks.start, tracks.end);
  const seekHead = (cuesAt, headLength) => {
    const tracksAt = headLength + infoElement.length;
    return element(
      ID.seekHead,
      element(ID.seek, element(ID.seekId, Buffer.from(ID.info, 'hex')), uintElement(ID.seekPosition, headLength)),
      element(ID.seek, element(ID.seekId, Buffer.from(ID.tracks, 'hex')), uintElement(ID.seekPosition, tracksAt)),
      element(ID.seek, element(ID.seekId, Buffer.from(ID.cues, 'hex')), uintElement(ID.seekPosition, cuesAt)),
    );
  };
  // Its positions are 8-byte numbers, so its length does not depend on them.
  const headLength = seekHead(0, 0).length;

  const fd = openSync(target, 'w');
  const ebmlHeader = b.subarray(header.start, header.end);
  // The segment's size field is 8 bytes, written again once the size is known.
  const segmentHead = Buffer.concat([Buffer.from(ID.segment, 'hex'), Buffer.from([0x01, 0, 0, 0, 0, 0, 0, 0])]);
  const segmentData = ebmlHeader.length + segmentHead.length;
  const put = (buffer, position) => {
    writeSync(fd, buffer, 0, buffer.length, position);
  };
  put(ebmlHeader, 0);
  put(segmentHead, ebmlHeader.length);
  let at = headLength + infoElement.length + tracksElement.length;
  put(infoElement, segmentData + headLength);
  put(tracksElement, segmentData + headLength + infoElement.length);
  const cuePoints = [];
  let pending = [];
  let pendingLength = 0;
  const flush = () => {
    const chunk = Buffer.concat(pending);
    put(chunk, segmentData + at - chunk.length);
    pending = [];
    pendingLength = 0;
  };
  for (let pass = 0; pass < passes; pass++) {
    for (const c of clusters) {
      const time = pass * period + c.time;
      cuePoints.push(cuePoint(time, at));
      const written = cluster(time, c.blocks);
      pending.push(written);
      pendingLength += written.length;
      at += written.length;
      if (pendingLength > 8 << 20) flush();
    }
  }
  flush();
  const cues = element(ID.cues, ...cuePoints);
  put(cues, segmentData + at);
  put(seekHead(at, headLength), segmentData);
  at += cues.length;
  const size = uint(at, 8);
  size[0] = 0x01;
  put(size, ebmlHeader.length + 4);
  closeSync(fd);
  return { bytes: segmentData + at, seconds: (durationTicks * scale) / 1e9 };
}
