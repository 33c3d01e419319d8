/** What went wrong, for code that branches on it. */
export type ErrorKind =
  | 'command'
  | 'timeout'
  | 'empty-reply'
  | 'not-connected'
  | 'closed'
  | 'unreachable'
  | 'detect-failed'
  | 'permission-denied'
  | 'permission-timeout'
  | 'insecure-context'
  | 'origin-denied'
  | 'origin-not-listed'
  | 'origin-refused';

/** Every error of this package; `kind` tells them apart. */
export class LocalServiceError extends Error {
  readonly kind: ErrorKind;

  constructor(kind: ErrorKind, message: string) {
    super(message);
    this.name = 'LocalServiceError';
    this.kind = kind;
  }
}

/** The service answered the command with a non-zero `errorCode`. */
export class CommandError extends LocalServiceError {
  readonly errorCode: number | string;
  readonly errorModule: number | string;
  readonly reply: Record<string, unknown>;

  constructor(cmd: string, reply: Record<string, unknown>) {
    const errorCode = reply.errorCode as number | string;
    const errorModule = reply.errorModule as number | string;
    super('command', `${cmd} failed: errorCode ${errorCode}, errorModule ${JSON.stringify(errorModule)}`);
    this.name = 'CommandError';
    this.errorCode = errorCode;
    this.errorModule = errorModule;
    this.reply = reply;
  }
}

/** The service gave no reply in time; it does not answer commands it does not know. */
export class TimeoutError extends LocalServiceError {
  constructor(what: string, ms: number) {
    super('timeout', `${what}: no reply within ${ms} ms (the service does not answer unknown commands)`);
    this.name = 'TimeoutError';
  }
}

/** The browser, or the service's origin policy, keeps this page from the service. */
export class AccessError extends LocalServiceError {
  constructor(kind: ErrorKind, message: string) {
    super(kind, message);
    this.name = 'AccessError';
  }
}

export const accessMessages = {
  'permission-denied':
    'The browser blocks this site from reaching LocalService on this device. The user must allow it: click ' +
    'the site information icon left of the address bar, set "Apps on this device" (local network access) ' +
    'to Allow, and reload the page.',
  'permission-timeout':
    'The browser is asking the user whether this site may access other apps and services on this device, ' +
    'and nobody answered. The user must click Allow in that prompt.',
  'insecure-context':
    'This page is served over plain HTTP from another machine, and browsers do not let such pages reach ' +
    'apps on this device. The site owner must serve the page over HTTPS.',
  'origin-denied':
    'LocalService refused this site: the user denied this site. The user can allow it again in ' +
    "LocalService's list of sites.",
  'origin-not-listed':
    "LocalService refused this site: this site is not on the service's list of allowed sites. The user or " +
    "administrator must add this site's origin to LocalService's configuration.",
  'origin-refused':
    "LocalService refused this site: either the user denied this site or this site is not on the service's " +
    'list of allowed sites.',
} as const;
