import { fetchJson, jsonRequest, pathSegment } from '../shell/gateways/fetch';
import { shellInvoke, type InvokeFunction } from '../shell/gateways/invoke';
import { isDesktopShell, pickGateway } from '../shell/gateways/platform';
import { decodeAdminDashboard, decodeCloudflareUsage } from './decoders';
import { ADMIN_FALLBACK, type AdminDashboard, type AdminGateway, type CloudflareUsage } from './types';

/** The commands' own time-out: without one a request that never answers keeps Refresh disabled. */
export const ADMIN_REQUEST_TIMEOUT_MS = 30_000;

/** The six administration commands of the desktop shell; rejections are the commands' sentences. */
export class AdminDesktopGateway implements AdminGateway {
  constructor(private readonly invoke: InvokeFunction = shellInvoke) {}

  async dashboard(force = false): Promise<AdminDashboard> {
    const answer = await (force ? this.invoke<unknown>('admin_dashboard', { forceRefresh: true }) : this.invoke<unknown>('admin_dashboard'));
    return decodeAdminDashboard(answer);
  }
  async cloudflare(force = false): Promise<CloudflareUsage | null> {
    const answer = await (force ? this.invoke<unknown>('admin_cloudflare', { forceRefresh: true }) : this.invoke<unknown>('admin_cloudflare'));
    return decodeCloudflareUsage(answer);
  }
  banUser(userId: string) {
    return this.invoke('admin_ban_user', { userId });
  }
  unbanUser(userId: string) {
    return this.invoke('admin_unban_user', { userId });
  }
  eraseUser(userId: string) {
    return this.invoke('admin_erase_user', { userId });
  }
  resetUserSeed(userId: string) {
    return this.invoke('admin_reset_user_seed', { userId });
  }
}

/** The same account-service paths from a plain browser, with the cookie session. */
export class AdminBrowserGateway implements AdminGateway {
  constructor(private readonly timeoutMs: number = ADMIN_REQUEST_TIMEOUT_MS) {}

  #read<T>(path: string, force: boolean): Promise<T> {
    const options: RequestInit = force ? { cache: 'no-store' } : {};
    return fetchJson<T>(force ? `${path}?fresh=1` : path, options, ADMIN_FALLBACK, this.timeoutMs);
  }
  #moderate(userId: string, action: string): Promise<unknown> {
    // A JSON content type and no body, as the service expects of a moderation request.
    const options = jsonRequest('POST', undefined, { headers: { 'content-type': 'application/json' } });
    return fetchJson(`/api/admin/users/${pathSegment(userId)}/${action}`, options, ADMIN_FALLBACK, this.timeoutMs);
  }

  async dashboard(force = false): Promise<AdminDashboard> {
    return decodeAdminDashboard(await this.#read<unknown>('/api/admin/dashboard', force));
  }
  async cloudflare(force = false): Promise<CloudflareUsage | null> {
    return decodeCloudflareUsage(await this.#read<unknown>('/api/admin/cloudflare', force));
  }
  banUser(userId: string) {
    return this.#moderate(userId, 'ban');
  }
  unbanUser(userId: string) {
    return this.#moderate(userId, 'unban');
  }
  eraseUser(userId: string) {
    return this.#moderate(userId, 'erase');
  }
  resetUserSeed(userId: string) {
    return this.#moderate(userId, 'reset-seed');
  }
}

/** The desktop form inside the shell, else the browser form; chosen once, when called. */
export function createAdminGateway(desktop: boolean = isDesktopShell()): AdminGateway {
  return pickGateway<AdminGateway, AdminGateway>(desktop, () => new AdminDesktopGateway(), () => new AdminBrowserGateway());
}
