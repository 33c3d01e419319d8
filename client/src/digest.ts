// The keyed digest with which a page proves itself (the "detect" challenge).

const MESSAGE_PREFIX = 'GET/QORVA/Security/sessionLogin/capabilities';

export interface DetectValues {
  user: string;
  challenge: string;
  iterations: number;
  /** A signed 32-bit integer. */
  random: number;
}

// The service reads these texts as Latin-1; characters beyond it become "?" there too.
function latin1(text: string): Uint8Array<ArrayBuffer> {
  return Uint8Array.from({ length: text.length }, (_, i) => (text.charCodeAt(i) > 0xff ? 0x3f : text.charCodeAt(i)));
}

function hex(bytes: ArrayBuffer): string {
  return Array.from(new Uint8Array(bytes), (b) => b.toString(16).padStart(2, '0')).join('');
}

/** Lower-case hex HMAC-SHA-256 keyed with the hex SHA-256 of user + iterations + challenge. */
export async function computeSessionId(values: DetectValues): Promise<string> {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) {
    throw new Error('WebCrypto is not available (it needs a secure context)');
  }
  const keyText = hex(await subtle.digest('SHA-256', latin1(`${values.user}${values.iterations | 0}${values.challenge}`)));
  const key = await subtle.importKey('raw', latin1(keyText), { name: 'HMAC', hash: 'SHA-256' }, false, ['sign']);
  return hex(await subtle.sign('HMAC', key, latin1(`${MESSAGE_PREFIX}${values.user}${values.random | 0}`)));
}

/** A fresh random value for a challenge. */
export function randomChallengeValue(): number {
  return globalThis.crypto.getRandomValues(new Int32Array(1))[0];
}
