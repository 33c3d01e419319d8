// What this browser can show of a page-mode stream, for `window.createWnd`'s `pageMedia`.

export interface PageMedia {
  delivery: 'webcodecs' | 'mse';
  /** Codecs passed to the page as they are; any other video comes as JPEG pictures. */
  video: string[];
  audio: string[];
}

const VIDEO_DECODER_CODECS: Record<string, string> = { h264: 'avc1.42E01F', h265: 'hev1.1.6.L93.B0' };
const MSE_TYPES: Record<string, string> = { h264: 'video/mp4; codecs="avc1.42E01E"' };
const AUDIO_DECODER_CODECS: Record<string, string> = { aac: 'mp4a.40.2', opus: 'opus' };

async function supported(check: () => Promise<{ supported?: boolean }>): Promise<boolean> {
  try {
    return (await check()).supported === true;
  } catch {
    return false;
  }
}

async function filterNames(codecs: Record<string, string>, check: (codec: string) => Promise<{ supported?: boolean }>): Promise<string[]> {
  const names = Object.keys(codecs);
  const results = await Promise.all(names.map((name) => supported(() => check(codecs[name]))));
  return names.filter((_, i) => results[i]);
}

/** WebCodecs where the browser has it, else Media Source Extensions; the codecs each decodes. */
export async function browserPageMedia(): Promise<PageMedia> {
  const webCodecs = typeof VideoDecoder !== 'undefined';
  const video = webCodecs
    ? await filterNames(VIDEO_DECODER_CODECS, (codec) => VideoDecoder.isConfigSupported({ codec, codedWidth: 640, codedHeight: 360 }))
    : Object.keys(MSE_TYPES).filter((name) => typeof MediaSource !== 'undefined' && MediaSource.isTypeSupported(MSE_TYPES[name]));
  const audio =
    typeof AudioDecoder === 'undefined'
      ? []
      : await filterNames(AUDIO_DECODER_CODECS, (codec) => AudioDecoder.isConfigSupported({ codec, sampleRate: 48000, numberOfChannels: 1 }));
  if (typeof AudioContext !== 'undefined') {
    audio.push('pcm');
  }
  return { delivery: webCodecs ? 'webcodecs' : 'mse', video, audio };
}
