// The service's binary WebSocket messages in page mode: one media packet each, a 24-byte big-endian header
// and the payload.

export const MEDIA_HEADER_BYTES = 24;
const MAGIC = 0x4c53; // "LS"
const VERSION = 1;
const FLAG_KEY_FRAME = 1;
const FLAG_DISCONTINUITY = 2;
const FLAG_DECODE_ONLY = 4;
/** The cell number of layout packets. */
export const LAYOUT_CELL = 255;

export const MediaKind = { config: 0, video: 1, audio: 2, end: 3, layout: 4, overlay: 5 } as const;
export type MediaKindValue = (typeof MediaKind)[keyof typeof MediaKind];

export const MediaFormat = {
  none: 0,
  h264: 1,
  h265: 2,
  fmp4Init: 3,
  fmp4Media: 4,
  jpeg: 5,
  aac: 16,
  opus: 17,
  pcm: 18,
} as const;

export interface MediaPacket {
  kind: MediaKindValue;
  cell: number;
  format: number;
  keyFrame: boolean;
  /** Frames of this cell's track were dropped before this one. */
  discontinuity: boolean;
  /** Video to decode for the frames after it but not to show: the way from a key frame to a seek's target. */
  decodeOnly: boolean;
  /** Microseconds; -1 unknown. */
  timestampUs: number;
  /** Microseconds; 0 unknown. */
  durationUs: number;
  payload: Uint8Array;
}

/** The packet in one binary message, or a reason why it is none. */
export function parseMediaFrame(message: ArrayBuffer | Uint8Array): MediaPacket | string {
  const bytes = message instanceof Uint8Array ? message : new Uint8Array(message);
  if (bytes.length < MEDIA_HEADER_BYTES) {
    return `short header: ${bytes.length} bytes`;
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  if (view.getUint16(0) !== MAGIC) {
    return 'not a media frame';
  }
  if (view.getUint8(2) !== VERSION) {
    return `unknown version ${view.getUint8(2)}`;
  }
  const kind = view.getUint8(3);
  if (kind > MediaKind.overlay) {
    return `unknown kind ${kind}`;
  }
  const length = view.getUint32(20);
  if (length !== bytes.length - MEDIA_HEADER_BYTES) {
    return `payload length ${length} where ${bytes.length - MEDIA_HEADER_BYTES} bytes follow`;
  }
  const flags = view.getUint8(6);
  return {
    kind: kind as MediaKindValue,
    cell: view.getUint8(4),
    format: view.getUint8(5),
    keyFrame: (flags & FLAG_KEY_FRAME) !== 0,
    discontinuity: (flags & FLAG_DISCONTINUITY) !== 0,
    decodeOnly: (flags & FLAG_DECODE_ONLY) !== 0,
    timestampUs: Number(view.getBigInt64(8)),
    durationUs: view.getUint32(16),
    payload: bytes.subarray(MEDIA_HEADER_BYTES),
  };
}

/** The JSON of a CONFIG or LAYOUT packet, or undefined when it is not an object. */
export function packetJson(packet: MediaPacket): Record<string, any> | undefined {
  try {
    const value = JSON.parse(new TextDecoder().decode(packet.payload));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : undefined;
  } catch {
    return undefined;
  }
}
