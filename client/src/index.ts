export { LocalServiceClient } from './LocalServiceClient.js';
export type { ClientOptions, ConnectionInfo, DetectOptions, Handler, Reply, ServiceEvent } from './LocalServiceClient.js';
export {
  DEFAULT_FIRST_PORT,
  DEFAULT_LAST_PORT,
  DEFAULT_COMMAND_TIMEOUT_MS,
  DEFAULT_CONNECT_TIMEOUT_MS,
  DEFAULT_POLL_TIMEOUT_MS,
  DEFAULT_PERMISSION_TIMEOUT_MS,
} from './LocalServiceClient.js';
export { PluginWindow } from './PluginWindow.js';
export type { AttachOptions, Hole } from './PluginWindow.js';
export { LocalServiceError, CommandError, TimeoutError, AccessError } from './errors.js';
export type { ErrorKind } from './errors.js';
export type { RoadKind } from './roads.js';
export { encodeCommand, splitPieces, pieceQueries, readAnswerPixels, decodeAnswerBmp, DEFAULT_MAX_PIECE_LENGTH } from './imageRoad.js';
export { computeSessionId } from './digest.js';
export type { DetectValues } from './digest.js';
export { toServiceRect, frameInsets, hiddenStrips, holeRect, estimateZoom, outsideViewport, readWindowMetrics } from './placement.js';
export type { Rect, Insets, WindowMetrics } from './placement.js';
