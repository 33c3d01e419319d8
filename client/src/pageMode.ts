// Page mode, loaded only by pages that get it.
export { PageView } from './PageView.js';
export { browserPageMedia } from './pageMedia.js';
export * from './mediaFrame.js';
export * from './pageLayout.js';
