// Builds the service's binary media messages, as a page receives them in page mode.
export const KIND = { config: 0, video: 1, audio: 2, end: 3, layout: 4, overlay: 5 };
export const FORMAT = { h264: 1, h265: 2, fmp4Init: 3, fmp4Media: 4, jpeg: 5, aac: 16, opus: 17, pcm: 18 };

export function mediaFrame({ kind, cell = 0, format = 0, key = true, discontinuity = false, decodeOnly = false, timestampUs = -1, durationUs = 0, payload = Buffer.alloc(0) }) {
  const body = typeof payload === 'string' || !Buffer.isBuffer(payload) && !(payload instanceof Uint8Array) ? Buffer.from(typeof payload === 'string' ? payload : JSON.stringify(payload)) : Buffer.from(payload);
  const header = Buffer.alloc(24);
  header.write('LS', 0, 'latin1');
  header[2] = 1;
  header[3] = kind;
  header[4] = cell;
  header[5] = format;
  header[6] = (key ? 1 : 0) | (discontinuity ? 2 : 0) | (decodeOnly ? 4 : 0);
  header.writeBigInt64BE(BigInt(timestampUs), 8);
  header.writeUInt32BE(durationUs, 16);
  header.writeUInt32BE(body.length, 20);
  return Buffer.concat([header, body]);
}

/** A LAYOUT of `columns` x `rows` equal cells. */
export function gridLayout(columns, rows, over = {}) {
  const cells = [];
  for (let i = 0; i < columns * rows; ++i) {
    cells.push({ index: i, x: (i % columns) / columns, y: Math.floor(i / columns) / rows, width: 1 / columns, height: 1 / rows, hidden: false });
  }
  return {
    cells,
    selected: 0,
    fullScreenCell: -1,
    colors: { background: '#000000', subBackground: '#101010', border: '#404040', selectedBorder: '#ffcc00' },
    borderWidth: 1,
    ...over,
  };
}
