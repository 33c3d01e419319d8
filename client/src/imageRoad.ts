// Encoding of commands for URL queries and decoding of the answer pictures.

/** Longest `data` piece put into one URL by default; old proxies and browsers cut URLs near 2 KB. */
export const DEFAULT_MAX_PIECE_LENGTH = 1800;

async function zlibCompress(bytes: Uint8Array): Promise<Uint8Array> {
  // "deflate" is the zlib format (RFC 1950), header and checksum included.
  const stream = new Blob([bytes as BlobPart]).stream().pipeThrough(new CompressionStream('deflate'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/**
 * A command text as the image road carries it: zlib, the bytes as comma-separated decimals, Base64,
 * then percent-encoded so that "+" survives the query.
 */
export async function encodeCommand(text: string): Promise<string> {
  const compressed = await zlibCompress(new TextEncoder().encode(text));
  return encodeURIComponent(btoa(Array.from(compressed).join(',')));
}

/** Cuts an encoded command into pieces of at most `maxLength`, never inside a percent escape. */
export function splitPieces(encoded: string, maxLength: number = DEFAULT_MAX_PIECE_LENGTH): string[] {
  if (maxLength < 3) {
    throw new RangeError('maxLength must be at least 3, the length of one percent escape');
  }
  const pieces: string[] = [];
  let start = 0;
  while (start < encoded.length) {
    let end = Math.min(start + maxLength, encoded.length);
    const escape = encoded.lastIndexOf('%', end - 1);
    if (escape >= start && escape + 3 > end && end < encoded.length) {
      end = escape;
    }
    pieces.push(encoded.slice(start, end));
    start = end;
  }
  return pieces.length ? pieces : [''];
}

/** The URL queries of one command: one per piece, the last one marked. */
export function pieceQueries(pieces: string[], sequence: string): string[] {
  return pieces.map(
    (piece, i) =>
      `?&sequence=${encodeURIComponent(sequence)}&data=${piece}` + (i === pieces.length - 1 ? '&isLast=true' : ''),
  );
}

/**
 * The text of an answer picture from its RGBA pixels (as a canvas gives them, top row first): rows are read
 * from the bottom up, red, green and blue of each pixel are three bytes, up to the first zero.
 */
export function readAnswerPixels(rgba: ArrayLike<number>, width: number, height: number): string {
  const bytes: number[] = [];
  for (let row = height - 1; row >= 0; --row) {
    for (let x = 0; x < width; ++x) {
      const at = (row * width + x) * 4;
      for (let c = 0; c < 3; ++c) {
        const value = rgba[at + c];
        if (value === 0) {
          return utf8(bytes);
        }
        bytes.push(value);
      }
    }
  }
  return utf8(bytes);
}

/** The text of an answer picture from the bytes of its BMP file (24 bits per pixel, uncompressed). */
export function decodeAnswerBmp(file: ArrayBuffer | Uint8Array): string {
  const bytes = file instanceof Uint8Array ? file : new Uint8Array(file);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (bytes.length < 54 || view.getUint16(0, true) !== 0x4d42) {
    throw new Error('not a BMP picture');
  }
  const offset = view.getUint32(10, true);
  const width = view.getInt32(18, true);
  const height = view.getInt32(22, true);
  const bits = view.getUint16(28, true);
  if (bits !== 24 || view.getUint32(30, true) !== 0 || width <= 0) {
    throw new Error('not an uncompressed 24-bit BMP picture');
  }
  const rowSize = Math.floor((width * 3 + 3) / 4) * 4;
  const rows = Math.abs(height);
  if (offset + rowSize * rows > bytes.length) {
    throw new Error('BMP picture cut short');
  }
  const text: number[] = [];
  // Rows are stored bottom-up for a positive height: file order is the reading order.
  for (let i = 0; i < rows; ++i) {
    const row = height > 0 ? i : rows - 1 - i;
    for (let x = 0; x < width; ++x) {
      const at = offset + row * rowSize + x * 3;
      for (const value of [bytes[at + 2], bytes[at + 1], bytes[at]]) {
        if (value === 0) {
          return utf8(text);
        }
        text.push(value);
      }
    }
  }
  return utf8(text);
}

function utf8(bytes: number[]): string {
  return new TextDecoder().decode(new Uint8Array(bytes));
}
