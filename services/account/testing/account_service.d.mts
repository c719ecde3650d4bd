export interface AccountService {
  readonly binary: string;
  readonly data: string;
  readonly nodeSecret: string | undefined;
  readonly port: number;
  readonly controlPort: number;
  readonly origin: string;
  readonly controlOrigin: string;
  stop(): Promise<void>;
  start(): Promise<void>;
  close(): Promise<void>;
}

export interface AccountServiceOptions {
  binary: string;
  webRoot?: string;
  port?: number;
  controlPort?: number;
  nodeSecret?: string;
  nodeInstances?: string[];
}

export function startAccountService(options: AccountServiceOptions): Promise<AccountService>;
export function registerDesktopAccount(service: Pick<AccountService, 'origin'>, username: string): Promise<string>;
