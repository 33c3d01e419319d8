/** What went wrong, for code that branches on it. */
export type ErrorKind =
  | 'command'
  | 'timeout'
  | 'empty-reply'
  | 'not-connected'
  | 'closed'
  | 'unreachable'
  | 'detect-failed'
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
  'origin-denied': refused + "the user denied this site. The user can allow it again in LocalService's list of sites.",
  'origin-not-listed':
    refused + "this site is not on the service's list. The user or administrator must add its origin to LocalService's configuration.",
  'origin-refused': refused + "the user denied this site, or it is not on the service's list.",
};
