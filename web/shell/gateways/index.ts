export { isDesktopShell, pickGateway } from './platform';
export {
  shellInvoke,
  shellInvokeBytes,
  type InvokeBytesFunction,
  type InvokeFunction,
  type InvokeArgs,
  type RawInvokeOptions,
} from './invoke';
export {
  apiErrorMessage,
  fetchJson,
  fetchWithTimeout,
  jsonRequest,
  pathSegment,
  readJsonResponse,
  timeoutMessage,
} from './fetch';
