/** What went wrong, for code that branches on it. */
export type ErrorKind =
  | 'command'
  | 'timeout'
  | 'empty-reply'
  | 'no-window'
  | 'not-connected'
  | 'closed'
  | 'unreachable'
  | 'unresponsive'
  | 'detect-failed'
  | 'page-mode-unavailable'
  | 'path-refused'
  | AccessKind;

export type AccessKind = keyof typeof accessMessages;

/** Every error of this package; `kind` tells them apart. */
export class LocalServiceError extends Error {
  constructor(
    readonly kind: ErrorKind,
    message: string,
  ) {
    super(message);
    this.name = 'LocalServiceError';
  }
}

/** The service answered the command with a non-zero `errorCode`. */
export class CommandError extends LocalServiceError {
  readonly errorCode: number | string;
  readonly errorModule: number | string;

  constructor(
    cmd: string,
    readonly reply: Record<string, any>,
  ) {
    super('command', `${cmd} failed: errorCode ${reply.errorCode}, errorModule ${JSON.stringify(reply.errorModule)}`);
    this.errorCode = reply.errorCode;
    this.errorModule = reply.errorModule;
    this.name = 'CommandError';
  }
}

/** The service gave no reply in time; it does not answer commands it does not know. */
export class TimeoutError extends LocalServiceError {
  constructor(what: string, ms: number) {
    super('timeout', `${what}: no reply within ${ms} ms (the service does not answer unknown commands)`);
    this.name = 'TimeoutError';
  }
}

const refused = 'LocalService refused this site: ';
const sites = "LocalService's tray menu, Sites…";
const allowIt = `The user can allow it in ${sites}, or an administrator adds its origin to AllowedOrigins.`;

/** The browser, or the service's origin policy, keeps this page from the service. */
export class AccessError extends LocalServiceError {
  constructor(kind: AccessKind) {
    super(kind, accessMessages[kind]);
    this.name = 'AccessError';
  }
}

export const accessMessages = {
  'permission-denied':
    'The browser blocks this site from reaching LocalService on this device. The user must allow it: in the ' +
    'site settings (the icon left of the address bar) set "Apps on this device" to Allow, then reload the page.',
  'permission-timeout':
    "Nobody answered the browser's prompt whether this site may access other apps and services on this " +
    'device. The user must click Allow in it.',
  'insecure-context':
    'Browsers do not let a plain-HTTP page from another machine reach apps on this device. The site owner ' +
    'must serve the page over HTTPS.',
  'origin-denied': refused + `the user denied it. The user can allow this site again in ${sites}.`,
  'origin-not-listed': refused + "it is not on the service's list. " + allowIt,
  'origin-nobody-to-ask': refused + 'LocalService runs without a display on which to ask the user. An administrator adds its origin to AllowedOrigins.',
  'origin-no-answer': refused + 'LocalService asked whether this site may use it, and nobody answered. Connect again and click Allow.',
  'origin-invalid': refused + 'the page has no usable origin (a sandboxed frame or a local file). Serve it from a web address.',
  'host-refused': 'LocalService refused the request: it was not addressed to this machine (a proxy in between?).',
  'origin-refused': refused + "the user denied it, or it is not on the service's list. " + allowIt,
};

/** The service's refusal codes (403 bodies and `/access` states), by the error they make. */
export const refusalKinds: Record<string, AccessKind> = {
  denied: 'origin-denied',
  'not-listed': 'origin-not-listed',
  'nobody-to-ask': 'origin-nobody-to-ask',
  'no-answer': 'origin-no-answer',
  'bad-origin': 'origin-invalid',
  'bad-host': 'host-refused',
};

/** Whether `code` is one of the service's refusal codes (and not, say, "toString"). */
export const isRefusalCode = (code: string): boolean => Object.prototype.hasOwnProperty.call(refusalKinds, code);

/** The error a refusal code makes; a code this client does not know (or could not read) is a plain refusal. */
export const refusalKind = (code: string): AccessKind => (isRefusalCode(code) ? refusalKinds[code] : 'origin-refused');
