// The selected cell's sound in page mode, played through Web Audio.
import { MediaFormat, MediaPacket } from './mediaFrame.js';

/** Sound scheduled further ahead than this is late: drop it rather than let the delay grow. */
export const MAX_AUDIO_LEAD_SECONDS = 0.5;
/** Room for the first buffer to be scheduled in time. */
const START_DELAY_SECONDS = 0.02;

function base64Bytes(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
}

export class PageAudio {
  private context: AudioContext | null = null;
  private decoder: AudioDecoder | null = null;
  private format: number = MediaFormat.none;
  private sampleRate = 48000;
  private channels = 1;
  private nextTime = 0;

  constructor(private readonly onError: (error: unknown) => void) {}

  configure(format: number, json: Record<string, any>): void {
    this.reset();
    this.format = format;
    this.sampleRate = Number(json.sampleRate) || this.sampleRate;
    this.channels = Math.max(1, Math.min(8, Number(json.channels) || 1));
    if ((format === MediaFormat.aac || format === MediaFormat.opus) && typeof AudioDecoder !== 'undefined') {
      const decoder = new AudioDecoder({ output: (data) => this.decoded(data), error: (error) => this.onError(error) });
      try {
        decoder.configure({
          codec: String(json.codec),
          sampleRate: this.sampleRate,
          numberOfChannels: this.channels,
          ...(typeof json.description === 'string' && { description: base64Bytes(json.description) }),
        });
        this.decoder = decoder;
      } catch (error) {
        this.onError(error);
        decoder.close();
      }
    }
  }

  play(packet: MediaPacket): void {
    if (this.format === MediaFormat.pcm && packet.format === MediaFormat.pcm) {
      this.pcm(packet.payload);
    } else if (this.decoder?.state === 'configured' && packet.format === this.format) {
      const timestamp = Math.max(0, packet.timestampUs);
      this.decoder.decode(new EncodedAudioChunk({ type: 'key', timestamp, data: packet.payload }));
    }
  }

  /** Browsers start sound only after a gesture of the user: a click in the view. */
  unlock(): void {
    this.context ??= new AudioContext({ latencyHint: 'interactive' });
    this.context.resume().catch(() => {});
  }

  reset(): void {
    this.decoder?.state !== 'closed' && this.decoder?.close();
    this.decoder = null;
    this.format = MediaFormat.none;
    this.nextTime = 0;
  }

  close(): void {
    this.reset();
    this.context?.close().catch(() => {});
    this.context = null;
  }

  private pcm(payload: Uint8Array): void {
    const frames = Math.floor(payload.length / 2 / this.channels);
    const view = new DataView(payload.buffer, payload.byteOffset, payload.byteLength);
    const planes = Array.from({ length: this.channels }, () => new Float32Array(frames));
    for (let i = 0; i < frames; ++i) {
      for (let c = 0; c < this.channels; ++c) {
        planes[c][i] = view.getInt16((i * this.channels + c) * 2, true) / 32768;
      }
    }
    this.schedule(planes, this.sampleRate);
  }

  private decoded(data: AudioData): void {
    const planes = Array.from({ length: data.numberOfChannels }, (_, plane) => {
      const samples = new Float32Array(data.numberOfFrames);
      data.copyTo(samples, { planeIndex: plane, format: 'f32-planar' });
      return samples;
    });
    const rate = data.sampleRate;
    data.close();
    this.schedule(planes, rate);
  }

  private schedule(planes: Float32Array[], sampleRate: number): void {
    const context = (this.context ??= new AudioContext({ latencyHint: 'interactive' }));
    if (context.state !== 'running' || !planes[0]?.length) {
      return;
    }
    const start = Math.max(this.nextTime, context.currentTime + START_DELAY_SECONDS);
    if (start - context.currentTime > MAX_AUDIO_LEAD_SECONDS) {
      return;
    }
    const buffer = context.createBuffer(planes.length, planes[0].length, sampleRate);
    planes.forEach((samples, channel) => buffer.copyToChannel(samples as Float32Array<ArrayBuffer>, channel));
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(context.destination);
    source.start(start);
    this.nextTime = start + buffer.duration;
  }
}
