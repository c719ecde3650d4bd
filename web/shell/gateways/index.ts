export { isDesktopShell, pickGateway } from './platform';
export { shellInvoke, type InvokeFunction, type InvokeArgs, type RawInvokeOptions } from './invoke';
export {
  apiErrorMessage,
  fetchJson,
  fetchWithTimeout,
  jsonRequest,
  pathSegment,
  readJsonResponse,
  timeoutMessage,
} from './fetch';
