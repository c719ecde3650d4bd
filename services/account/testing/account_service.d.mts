export interface AccountService {
  readonly binary: string;
  readonly data: string;
  readonly port: number;
  readonly controlPort: number;
  readonly origin: string;
  readonly controlOrigin: string;
  stop(): Promise<void>;
  start(): Promise<void>;
  close(): Promise<void>;
}

export function startAccountService(options: {
  binary: string;
  webRoot?: string;
  port?: number;
  controlPort?: number;
}): Promise<AccountService>;
