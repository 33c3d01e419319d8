// The browser's permission for pages to reach this device (Local Network Access).

export type AccessState = 'granted' | 'denied' | 'prompt' | 'unknown';

// Newer browsers split the permission by address space; the service is on the loopback one.
const PERMISSION_NAMES = ['loopback-network', 'local-network-access', 'local-network'];

/** Watches the permission where the browser exposes it; `state` is "unknown" where it does not. */
export class AccessPermission {
  private status: PermissionStatus | null = null;
  private listeners = new Set<(state: AccessState) => void>();

  static async read(): Promise<AccessPermission> {
    const permission = new AccessPermission();
    const permissions = globalThis.navigator?.permissions;
    for (const name of PERMISSION_NAMES) {
      try {
        permission.status = await permissions.query({ name } as unknown as PermissionDescriptor);
        permission.status.onchange = () => permission.listeners.forEach((listener) => listener(permission.state()));
        break;
      } catch {
        // Not a permission this browser knows: try the next name.
      }
    }
    return permission;
  }

  state(): AccessState {
    return (this.status?.state as AccessState | undefined) ?? 'unknown';
  }

  /** Resolves with the new state once it changes from "prompt". */
  answered(): Promise<AccessState> {
    return new Promise((resolve) => {
      const listener = (state: AccessState) => {
        if (state !== 'prompt') {
          this.listeners.delete(listener);
          resolve(state);
        }
      };
      this.listeners.add(listener);
    });
  }
}
