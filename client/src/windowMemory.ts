// What a page asked of its window, so that the window the client makes again after the service restarted
// shows the same: layout, what each cell played, sound and full screen.

/** One command to send again: its name and its members (without uuid and sequence). */
export type Replayed = [cmd: string, params: Record<string, unknown>];

const NO_CELL = -1;

const own = (params: Record<string, unknown>): Record<string, unknown> => {
  const { uuid, sequence, cmd, ...rest } = params;
  return rest;
};

/** The first of `candidates` that is a cell number. */
const index = (...candidates: unknown[]): number => {
  for (const candidate of candidates) {
    if (typeof candidate === 'number' && Number.isInteger(candidate)) {
      return candidate;
    }
    if (typeof candidate === 'string' && /^-?\d+$/.test(candidate)) {
      return Number(candidate);
    }
  }
  return NO_CELL;
};

/** What a page asked of its window. */
export class WindowMemory {
  private layout: Record<string, unknown> | null = null;
  /** The play group of the last `video.setPlayBackType`, null when none was set. */
  private playGroup: unknown = null;
  /** What plays in each cell, in the order it was asked; the play group it was started in. */
  private readonly cells = new Map<number, { replayed: Replayed; playGroup: unknown }>();
  private readonly volumes = new Map<number, Record<string, unknown>>();
  private sound: Record<string, unknown> | null = null;
  private full = false;
  private selected = 0;
  /** Cells the page itself played or stopped since the last replay was taken; all of them after a layout or stopAll. */
  private commandedCells = new Set<number>();
  private commandedAll = false;

  /** Learns from a command that succeeded. */
  record(cmd: string, params: Record<string, unknown>, reply: Record<string, any>): void {
    const members = own(params);
    switch (cmd) {
      case 'video.arrangeWindow':
        // A new layout stops what played.
        this.layout = members;
        this.cells.clear();
        break;
      case 'video.setPlayBackType':
        this.playGroup = members.type ?? 0;
        break;
      case 'video.startPlay':
      case 'video.startPlayV2': {
        const cell = index(reply.wndIndex, members.wndIndex, this.selected);
        this.cells.delete(cell);
        this.cells.set(cell, { replayed: [cmd, cell === NO_CELL ? members : { ...members, wndIndex: cell }], playGroup: this.playGroup });
        break;
      }
      case 'video.stop':
        this.cells.delete(index(reply.wndIndex, members.wndIndex, this.selected));
        break;
      case 'video.stopAll':
        this.cells.clear();
        this.full = false;
        break;
      case 'video.openSound':
        this.sound = members;
        break;
      case 'video.closeSound':
        this.sound = null;
        break;
      case 'video.setVolume':
        this.volumes.set(index(members.wndIndex, this.selected), members);
        break;
      case 'video.fullScreen':
        // true goes full screen, or leaves it when already there.
        this.full = members.full === false ? false : !this.full;
        break;
      case 'window.setWindowSelected':
        this.select(members.wndIndex);
        break;
      case 'window.destroyWnd':
        this.forget();
        break;
    }
  }

  /**
   * A command the page sends itself (not a replayed one), noted as it leaves: a replay still to be sent must not
   * overtake it with the cell's old play.
   */
  commanded(cmd: string, params: Record<string, unknown>): void {
    switch (cmd) {
      case 'video.arrangeWindow':
      case 'video.stopAll':
        this.commandedAll = true;
        break;
      case 'video.startPlay':
      case 'video.startPlayV2':
      case 'video.stop':
        this.commandedCells.add(index(params.wndIndex, this.selected));
        break;
    }
  }

  /**
   * False for a replayed layout or play that the page has overtaken since the replay was taken. The old layout
   * would stop whatever the page played since, so it goes once the page played or stopped any cell.
   */
  stillWanted(cmd: string, params: Record<string, unknown>): boolean {
    switch (cmd) {
      case 'video.arrangeWindow':
        return !this.commandedAll && !this.commandedCells.size;
      case 'video.startPlay':
      case 'video.startPlayV2':
        return !this.commandedAll && !this.commandedCells.has(index(params.wndIndex, NO_CELL));
      default:
        return true;
    }
  }

  /** The window left full screen (Escape, a double click, the service). */
  fullScreenEnded(): void {
    this.full = false;
  }

  select(wndIndex: unknown): void {
    this.selected = index(wndIndex, this.selected);
  }

  forget(): void {
    this.layout = null;
    this.playGroup = null;
    this.cells.clear();
    this.volumes.clear();
    this.sound = null;
    this.full = false;
    this.selected = 0;
  }

  /** The commands that ask the same of a new window, in order; what the page commands from now on overtakes them. */
  replay(): Replayed[] {
    this.commandedCells.clear();
    this.commandedAll = false;
    const commands: Replayed[] = [];
    if (this.layout) {
      commands.push(['video.arrangeWindow', this.layout]);
    }
    let playGroup: unknown = null;
    for (const cell of this.cells.values()) {
      if (cell.playGroup !== null && cell.playGroup !== playGroup) {
        commands.push(['video.setPlayBackType', { type: cell.playGroup }]);
        playGroup = cell.playGroup;
      }
      commands.push(cell.replayed);
    }
    if (this.playGroup !== null && this.playGroup !== playGroup) {
      commands.push(['video.setPlayBackType', { type: this.playGroup }]);
    }
    this.volumes.forEach((volume) => commands.push(['video.setVolume', volume]));
    if (this.sound) {
      commands.push(['video.openSound', this.sound]);
    }
    if (this.full) {
      commands.push(['video.fullScreen', { full: true }]);
    }
    return commands;
  }
}
