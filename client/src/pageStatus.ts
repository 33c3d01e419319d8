// What a page-mode cell says over its last picture while its stream is lost, from the stream events.

export interface CellStatus {
  /** The error's reason, or `ended`; absent while only reconnecting. */
  reason?: string;
  /** The reconnection attempt under way, 0 none. */
  attempt: number;
}

const REASON_WORDS: Record<string, string> = {
  unauthorized: 'Unauthorized',
  notFound: 'Not found',
  unreachable: 'Unreachable',
  unsupportedCodec: 'Unsupported codec',
  tooLarge: 'Too large',
  ended: 'Ended',
  failed: 'Failed',
  crashed: 'Crashed',
  hung: 'Not responding',
  tooMuchMemory: 'Out of memory',
};

/**
 * The cell a stream event is about and its status after it: null clears it, undefined leaves it (not a
 * stream event of a cell).
 */
export function statusAfterEvent(event: Record<string, unknown>, current: CellStatus | null): { cell: number; status: CellStatus | null } | undefined {
  const cell = event.wndIndex;
  if (!Number.isInteger(cell) || (cell as number) < 0) {
    return undefined;
  }
  const at = (status: CellStatus | null) => ({ cell: cell as number, status });
  switch (event.event) {
    case 'error':
      return at({ reason: typeof event.reason === 'string' && event.reason ? event.reason : 'failed', attempt: 0 });
    case 'ended':
      return at({ reason: 'ended', attempt: 0 });
    case 'reconnecting': {
      const attempt = Number.isInteger(event.attempt) && (event.attempt as number) > 0 ? (event.attempt as number) : 1;
      return at({ ...(current?.reason && current.reason !== 'ended' && { reason: current.reason }), attempt });
    }
    case 'reconnected':
    case 'firstFrame':
      return at(null);
    default:
      return undefined;
  }
}

/** The words drawn over the cell: the reason, then the reconnection under way. */
export function statusLines(status: CellStatus): string[] {
  const reason = status.reason && (REASON_WORDS[status.reason] ?? 'Error');
  const retry = status.attempt > 0 ? `${reason ? 'reconnecting' : 'Reconnecting'} (attempt ${status.attempt})` : '';
  return [reason, retry].filter((line): line is string => !!line);
}
