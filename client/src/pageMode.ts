// Page mode, loaded only by pages that get it.
export { PageView } from './PageView.js';
export { browserPageMedia } from './pageMedia.js';
export * from './mediaFrame.js';
export * from './pageLayout.js';
export { parseOverlay, drawOverlay } from './pageOverlay.js';
export { PagePointer } from './pagePointer.js';
