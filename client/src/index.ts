export * from './LocalServiceClient.js';
export { PluginWindow } from './PluginWindow.js';
export type { AttachOptions, Hole } from './PluginWindow.js';
export * from './errors.js';
export type { RoadKind } from './roads.js';
export * from './imageRoad.js';
export { computeSessionId } from './digest.js';
export type { DetectValues } from './digest.js';
export * from './placement.js';
