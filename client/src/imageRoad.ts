// Encoding of commands for URL queries and decoding of the answer pictures.

/** Longest `data` piece put into one URL by default; old proxies and browsers cut URLs near 2 KB. */
export const DEFAULT_MAX_PIECE_LENGTH = 1800;

/**
 * A command text as the image road carries it: zlib, the bytes as comma-separated decimals, Base64,
 * then percent-encoded so that "+" survives the query.
 */
export async function encodeCommand(text: string): Promise<string> {
  // "deflate" is the zlib format (RFC 1950), header and checksum included.
  const stream = new Blob([text]).stream().pipeThrough(new CompressionStream('deflate'));
  const compressed = new Uint8Array(await new Response(stream).arrayBuffer());
  return encodeURIComponent(btoa(compressed.join(',')));
}

/** Cuts an encoded command into pieces of at most `maxLength`, never inside a percent escape. */
export function splitPieces(encoded: string, maxLength: number = DEFAULT_MAX_PIECE_LENGTH): string[] {
  if (maxLength < 3) {
    throw new RangeError('maxLength must be at least 3 (one percent escape)');
  }
  const pieces: string[] = [];
  for (let start = 0, end; start < encoded.length; start = end) {
    end = start + maxLength;
    // An escape that begins in the last two places moves to the next piece.
    const escape = encoded.lastIndexOf('%', end - 1);
    if (escape > end - 3) {
      end = escape;
    }
    pieces.push(encoded.slice(start, end));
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
 * The text of an answer picture: red, green and blue of each pixel are three bytes, rows from the bottom
 * up, up to the first zero. `channel(row, x, c)` reads a channel of a row counted from the bottom.
 */
function answerText(width: number, height: number, channel: (row: number, x: number, c: number) => number): string {
  const bytes: number[] = [];
  for (let i = 0; i < width * height * 3; ++i) {
    const value = channel(Math.floor(i / 3 / width), Math.floor(i / 3) % width, i % 3);
    if (!value) {
      break;
    }
    bytes.push(value);
  }
  return new TextDecoder().decode(new Uint8Array(bytes));
}

/** The text of an answer picture from its RGBA pixels, as a canvas gives them (top row first). */
export function readAnswerPixels(rgba: ArrayLike<number>, width: number, height: number): string {
  return answerText(width, height, (row, x, c) => rgba[((height - 1 - row) * width + x) * 4 + c]);
}

/** The text of an answer picture from the bytes of its BMP file (24 bits per pixel, uncompressed). */
export function decodeAnswerBmp(file: ArrayBuffer | Uint8Array): string {
  const bytes = new Uint8Array(file);
  const view = new DataView(bytes.buffer);
  if (bytes.length < 54 || view.getUint16(0, true) !== 0x4d42) {
    throw new Error('not a BMP picture');
  }
  const [offset, width, height] = [10, 18, 22].map((at) => view.getInt32(at, true));
  if (view.getUint16(28, true) !== 24 || view.getUint32(30, true) || width <= 0) {
    throw new Error('not an uncompressed 24-bit BMP picture');
  }
  const rowSize = (width * 3 + 3) & ~3;
  const rows = Math.abs(height);
  if (offset + rowSize * rows > bytes.length) {
    throw new Error('BMP picture cut short');
  }
  // Rows are stored bottom-up for a positive height, top-down for a negative one; pixels blue first.
  return answerText(width, rows, (row, x, c) => bytes[offset + (height > 0 ? row : rows - 1 - row) * rowSize + x * 3 + 2 - c]);
}
