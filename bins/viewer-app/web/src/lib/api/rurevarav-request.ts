// The one road from the page to the conductor's REST interface. Every call is
// bounded: a conductor that stops answering would otherwise keep the caller's
// busy state forever.
import { rurevaravOrigin } from './build-settings';
import { RurevaravError, RurevaravTimeoutError } from './rurevarav-error';

export type Verb = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

export interface RequestOptions {
  /** The bearer token; signed-in calls pass `authStore.token` read at the moment of the call. */
  bearer?: string | null;
  /** Replaces the conductor origin for this call. */
  baseUrl?: string;
  /** A 401 does not sign out (the call that signs out itself). */
  quietUnauthorized?: boolean;
}

/** The whole call, answer body included. */
export const REQUEST_TIMEOUT_MS = 15_000;
/** Installer bundles are large files. */
export const DOWNLOAD_TIMEOUT_MS = 300_000;

type UnauthorizedHandler = (reason: string | null) => void;
let unauthorizedHandler: UnauthorizedHandler | null = null;

/** Replaces the page-wide reaction to a rejected token (the root layout sets it). */
export function setUnauthorizedHandler(handler: UnauthorizedHandler | null): void {
  unauthorizedHandler = handler;
}

interface Exchange {
  url: string;
  init: RequestInit;
  timeoutMs: number;
}

/**
 * Runs one fetch and `read` on its answer under one time limit. A time-out
 * aborts the request and reads as RurevaravTimeoutError; other network
 * failures stay the platform's own error.
 */
async function exchange<T>({ url, init, timeoutMs }: Exchange, read: (res: Response) => Promise<T>): Promise<T> {
  const abort = new AbortController();
  let timedOut = false;
  const timer = setTimeout(() => {
    timedOut = true;
    abort.abort();
  }, timeoutMs);
  try {
    const res = await fetch(url, { ...init, signal: abort.signal });
    return await read(res);
  } catch (err) {
    if (timedOut) throw new RurevaravTimeoutError(Math.round(timeoutMs / 1000));
    throw err;
  } finally {
    clearTimeout(timer);
  }
}

interface ErrorBody {
  message: string;
  reason: string | null;
}

async function readErrorBody(res: Response): Promise<ErrorBody> {
  let parsed: unknown = null;
  try {
    parsed = JSON.parse(await res.text());
  } catch {
    // Not JSON: the status stands in for the message.
  }
  const body = typeof parsed === 'object' && parsed !== null ? (parsed as Record<string, unknown>) : {};
  return {
    message: typeof body.error === 'string' ? body.error : `HTTP ${res.status}`,
    reason: typeof body.reason === 'string' ? body.reason : null
  };
}

function url(options: RequestOptions, path: string): string {
  return (options.baseUrl ?? rurevaravOrigin) + path;
}

function authorization(options: RequestOptions): Record<string, string> {
  return options.bearer ? { Authorization: `Bearer ${options.bearer}` } : {};
}

/**
 * Raises the answer's RurevaravError when it is not 2xx. A 401 to a call that
 * carried a token first tells the unauthorised handler.
 */
async function failUnlessOk(res: Response, options: RequestOptions, reportUnauthorized: boolean): Promise<void> {
  if (res.ok) return;
  const { message, reason } = await readErrorBody(res);
  if (reportUnauthorized && !options.quietUnauthorized && res.status === 401 && options.bearer) {
    unauthorizedHandler?.(reason);
  }
  throw new RurevaravError(res.status, message);
}

/**
 * Sends one call and resolves with the decoded JSON answer (undefined for 204).
 * A 2xx answer that is not JSON fails with the decoder's error.
 */
export function rurevaravRequest<T = unknown>(
  verb: Verb,
  path: string,
  options: RequestOptions = {},
  body?: unknown
): Promise<T> {
  const init: RequestInit = {
    method: verb,
    headers: { 'Content-Type': 'application/json', ...authorization(options) }
  };
  if (body !== undefined && body !== null) init.body = JSON.stringify(body);
  return exchange({ url: url(options, path), init, timeoutMs: REQUEST_TIMEOUT_MS }, async (res) => {
    await failUnlessOk(res, options, true);
    if (res.status === 204) return undefined as T;
    return (await res.json()) as T;
  });
}

export interface DownloadedFile {
  filename: string;
  blob: Blob;
}

/** The first `filename="…"` parameter of a content-disposition header. */
export function dispositionFilename(header: string | null): string | null {
  const match = /filename="([^"]*)"/.exec(header ?? '');
  return match ? match[1] : null;
}

/**
 * The name after the last "/" or "\" of a name the server proposes: it becomes
 * the save dialog's proposed path, which must not point into another folder.
 * Empty when nothing usable is left.
 */
export function lastPathComponent(name: string | null): string {
  const last = (name ?? '').split(/[/\\]/).pop() ?? '';
  return last === '.' || last === '..' ? '' : last;
}

/**
 * A GET of a file with only the Authorization header. `reportUnauthorized`
 * says whether a 401 signs the user out like any other signed-in call.
 */
export function rurevaravDownload(
  path: string,
  options: RequestOptions,
  fallbackName: string,
  { timeoutMs = DOWNLOAD_TIMEOUT_MS, reportUnauthorized = false } = {}
): Promise<DownloadedFile> {
  const init: RequestInit = { method: 'GET', headers: authorization(options) };
  return exchange({ url: url(options, path), init, timeoutMs }, async (res) => {
    await failUnlessOk(res, options, reportUnauthorized);
    const filename = lastPathComponent(dispositionFilename(res.headers.get('content-disposition'))) || fallbackName;
    return { filename, blob: await res.blob() };
  });
}
