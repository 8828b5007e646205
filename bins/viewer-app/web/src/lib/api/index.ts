export { rurevaravOrigin, rurevaravHost, termsUrl, privacyUrl } from './build-settings';
export { RurevaravError, RurevaravTimeoutError } from './rurevarav-error';
export {
  rurevaravRequest,
  setUnauthorizedHandler,
  REQUEST_TIMEOUT_MS,
  type RequestOptions,
  type DownloadedFile
} from './rurevarav-request';
export { rurevaravApi, auditQuery } from './rurevarav-api';
export {
  CachedQuery,
  getQuery,
  invalidateQueries,
  clearQueries,
  isAnyRefreshing,
  type QueryOptions
} from './query-cache.svelte';
export * from './queries';
export type * from './records';
