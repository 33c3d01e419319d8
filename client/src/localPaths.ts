// The service's rules for local paths in commands. It answers nothing at all for a command with a path it
// refuses, so the client applies the same rules first and tells the page at once.

/** Commands that only run on the file in `filepath`. */
const FILEPATH_COMMANDS = new Set(['uploadFile', 'startAsynUpload', 'startFormAsynUpload', 'startUpgrade']);
/** Commands that read, write or open local files where the request says. */
const FILE_COMMANDS = new Set([
  'downloadFile',
  'startAsyncDownload',
  'openDirectory',
  'startAudioRecord',
  'startSave',
  'capture',
  'audioPlay',
  'exportDeviceLog',
  'exportReport',
  'getSlfPointList',
  'setLocalConfig',
  'startPlay',
  'startPlayV2',
]);
/** The folders of the video library's local configuration. */
export const LOCAL_CONFIG_KEYS = [
  'FaceSnapPicPath',
  'audioDownloadPath',
  'audioRecordPath',
  'capturePath',
  'downloadPath',
  'eventSubscribePath',
  'playbackFilePath',
  'playbackPicPath',
  'recordPath',
  'snapScenePicPath',
  'snapViewPicPath',
];
const RESERVED_DEVICE = /^(con|prn|aux|nul|conin\$|conout\$|clock\$|(com|lpt)[0-9¹²³])$/i;

const method = (cmd: string) => (cmd.startsWith('video.') ? cmd.slice('video.'.length) : '');

/** Whether the service checks the local paths of `cmd`. */
export const touchesLocalFiles = (cmd: string): boolean => FILEPATH_COMMANDS.has(method(cmd)) || FILE_COMMANDS.has(method(cmd));

const namesPath = (member: string) => /(path|dir|directory|folder)$/i.test(member);
const isSeparator = (c: string) => c === '/' || c === '\\';
const startsWithDrive = (text: string) => /^[A-Za-z]:/.test(text);
const isHomePath = (text: string) => /^~[\p{L}\p{N}_.-]*(?:[\\/]|$)/u.test(text);
const hasUrlScheme = (text: string) => /^[A-Za-z][A-Za-z0-9+.-]+:/.test(text);
const climbs = (text: string) => text.split(/[\\/]/).includes('..');

/** Whether a string, whatever member holds it, names a local file. */
export function namesLocalFile(text: string): boolean {
  if (!text) {
    return false;
  }
  if (/^file:/i.test(text) || isSeparator(text[0]) || startsWithDrive(text) || isHomePath(text)) {
    return true;
  }
  return !hasUrlScheme(text) && climbs(text);
}

/** The path a text names: a `file:` URL's path; "" for one that can never be usable. */
export function localPathOf(text: string): string {
  if (!/^file:/i.test(text)) {
    return text;
  }
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return '';
  }
  if (url.search || url.hash || text.includes('?') || text.includes('#')) {
    return '';
  }
  let path: string;
  try {
    path = decodeURIComponent(url.pathname);
  } catch {
    return '';
  }
  const host = url.hostname.toLowerCase() === 'localhost' ? '' : url.hostname;
  if (host) {
    return `//${host}${path}`;
  }
  // file:///C:/x names C:/x.
  return /^\/[A-Za-z]:/.test(path) ? path.slice(1) : path;
}

/** Whether any string or member name in `value` holds a null character. */
export function holdsNull(value: unknown): boolean {
  if (typeof value === 'string') {
    return value.includes('\0');
  }
  if (value && typeof value === 'object') {
    return Object.entries(value).some(([key, member]) => key.includes('\0') || holdsNull(member));
  }
  return false;
}

function collect(value: unknown, paths: Set<string>): void {
  if (typeof value === 'string') {
    if (namesLocalFile(value)) {
      paths.add(localPathOf(value));
    }
    return;
  }
  if (!value || typeof value !== 'object') {
    return;
  }
  if (Array.isArray(value)) {
    value.forEach((element) => collect(element, paths));
    return;
  }
  for (const [member, inner] of Object.entries(value)) {
    if (namesPath(member) && (typeof inner !== 'object' || inner === null || Array.isArray(inner))) {
      // A member named as a path must hold one: anything but a string reads as the empty path.
      const named = Array.isArray(inner) ? inner.filter((e) => !e || typeof e !== 'object') : [inner];
      named.forEach((e) => paths.add(typeof e === 'string' ? localPathOf(e) : ''));
    }
    collect(inner, paths);
  }
}

/** The local paths a command names, as the service judges them ("" for a path that is never usable). */
export function localPathsOf(cmd: string, params: Record<string, unknown>): string[] {
  const paths = new Set<string>();
  const name = method(cmd);
  if (FILEPATH_COMMANDS.has(name)) {
    paths.add(localPathOf(typeof params.filepath === 'string' ? params.filepath : ''));
  }
  if (name === 'setLocalConfig') {
    const config = (params.localConfig && typeof params.localConfig === 'object' ? params.localConfig : {}) as Record<string, unknown>;
    LOCAL_CONFIG_KEYS.forEach((key) => paths.add(localPathOf(typeof config[key] === 'string' ? (config[key] as string) : '')));
    params = { ...params, localConfig: Object.fromEntries(LOCAL_CONFIG_KEYS.filter((key) => key in config).map((key) => [key, config[key]])) };
  }
  if (touchesLocalFiles(cmd)) {
    collect(params, paths);
  }
  return [...paths];
}

/** Whether paths are Windows paths (drive or UNC), which compare in any letter case. */
export const isWindowsPath = (path: string): boolean => startsWithDrive(path) || /^[\\/]{2}/.test(path);

/** A Windows name the file system takes as written. */
const isPlainName = (name: string) =>
  !['', '.', '..'].includes(name) && !/[:?*]|[. ]$/.test(name) && !RESERVED_DEVICE.test(name.split('.')[0].replace(/ +$/, ''));

/**
 * The absolute path the file system walks to, `.` and `..` resolved as written (links are not followed: the
 * service does, and may allow more); "" for a path that is not absolute or never usable.
 */
export function normalizePath(path: string, windows: boolean): string {
  if (!path || path.includes('\0')) {
    return '';
  }
  let root: string;
  let rest: string;
  let verbatim = false;
  if (!windows) {
    if (!path.startsWith('/')) {
      return '';
    }
    [root, rest] = ['/', path.slice(1)];
  } else {
    let separated = path.replace(/\\/g, '/');
    if (separated.startsWith('//./')) {
      return '';
    }
    if (separated.startsWith('//?/')) {
      verbatim = true;
      separated = separated.slice(4).replace(/^UNC\//i, '//');
    }
    const drive = /^([A-Za-z]):\//.exec(separated);
    const unc = /^\/\/([^/]+)\/([^/]+)\/?/.exec(separated);
    if (drive) {
      [root, rest] = [`${drive[1].toUpperCase()}:/`, separated.slice(3)];
    } else if (unc && isPlainName(unc[1]) && isPlainName(unc[2])) {
      [root, rest] = [`//${unc[1]}/${unc[2]}/`, separated.slice(unc[0].length)];
    } else {
      return '';
    }
  }
  const steps: string[] = [];
  for (const step of rest.split('/').filter(Boolean)) {
    if (step === '.' || step === '..') {
      if (verbatim) {
        return '';
      }
      if (step === '..') {
        steps.pop();
      }
    } else if (windows && !isPlainName(step)) {
      return '';
    } else {
      steps.push(step);
    }
  }
  const resolved = root + steps.join('/');
  return windows ? resolved.toLowerCase() : resolved;
}

/** Whether `path` is one of `picked` or lies in one of `folders` (the folder itself or beneath it). */
export function allowsPath(path: string, folders: Iterable<string>, picked: Iterable<string>): boolean {
  // The service's own paths tell which system it runs on.
  const windows = [...folders, ...picked].some(isWindowsPath);
  const resolved = normalizePath(path, windows);
  if (!resolved) {
    return false;
  }
  if ([...picked].some((pick) => normalizePath(pick, windows) === resolved)) {
    return true;
  }
  return [...folders].some((folder) => {
    const inside = normalizePath(folder, windows);
    return !!inside && (resolved === inside || resolved.startsWith(inside.endsWith('/') ? inside : `${inside}/`));
  });
}

/** The folders a page's commands may use, and the files its user picked on this connection. */
export class LocalFolders {
  readonly folders = new Set<string>();
  readonly picked = new Set<string>();

  /** A new connection: the service forgot the files picked on the last one. */
  reset(): void {
    this.picked.clear();
  }

  /** Learns from a successful reply: folders read or set, files picked. */
  record(cmd: string, params: Record<string, unknown>, reply: Record<string, any>): void {
    const usable = (path: unknown): path is string => typeof path === 'string' && !!path && !climbs(path) && !path.includes('\0');
    const add = (set: Set<string>, path: unknown) => usable(path) && set.add(path);
    switch (cmd) {
      case 'video.getLocalConfig':
        LOCAL_CONFIG_KEYS.forEach((key) => add(this.folders, reply.localConfig?.[key]));
        break;
      case 'video.setLocalConfig':
        LOCAL_CONFIG_KEYS.forEach((key) => add(this.folders, (params.localConfig as Record<string, unknown> | undefined)?.[key]));
        break;
      case 'video.browseFilePath':
        add(this.picked, reply.filepath);
        break;
      case 'video.browseFilePathV2':
        (Array.isArray(reply.FileList) ? reply.FileList : []).forEach((file: any) => add(this.picked, file?.path));
        break;
    }
  }

  /** The paths of a command that the service would refuse, by what is known now. */
  refused(cmd: string, params: Record<string, unknown>): string[] {
    return localPathsOf(cmd, params).filter((path) => !allowsPath(path, this.folders, this.picked));
  }
}
