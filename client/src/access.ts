// The browser's permission for pages to reach this device (Local Network Access).

// Newer browsers split the permission by address space; the service is on the loopback one.
const PERMISSION_NAMES = ['loopback-network', 'local-network-access', 'local-network'];

/** The permission where the browser exposes it, undefined where it does not. */
export async function readPermission(): Promise<PermissionStatus | undefined> {
  for (const name of PERMISSION_NAMES) {
    try {
      return await navigator.permissions.query({ name } as any);
    } catch {
      // Not a permission this browser knows: try the next name.
    }
  }
  return undefined;
}

/** Resolves with the new state once it is no longer "prompt". */
export function permissionAnswer(status: PermissionStatus): Promise<PermissionState> {
  return new Promise((resolve) => {
    status.onchange = () => status.state !== 'prompt' && resolve(status.state);
  });
}
