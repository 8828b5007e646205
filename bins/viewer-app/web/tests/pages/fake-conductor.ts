// A small conductor on 127.0.0.1 for page tests. Routes are added per test,
// by exact path or by a pattern whose ":name" segments match one path segment
// each; an exact route wins over a pattern, and a later pattern over an earlier
// one. Unknown routes answer 404 {error}. Preflights are answered for any
// origin, as the page calls the conductor from its own origin.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';

export interface ConductorRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage['headers'];
  body: unknown;
  /** The ":name" segments of a pattern route, by name (empty for an exact route). */
  params: Record<string, string>;
}

export interface ConductorReply {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
}

export type RouteHandler = (req: ConductorRequest) => ConductorReply | Promise<ConductorReply>;

export interface FakeConductor {
  url: string;
  requests: ConductorRequest[];
  /** Adds or replaces the handler of "METHOD /path" (exact path, no query; ":name" segments make a pattern). */
  route(method: string, path: string, handler: RouteHandler | ConductorReply): void;
  /**
   * Holds the next request of "METHOD /path" (exact path) until `release`; it
   * is then answered as any other. `arrived` settles once it is being held.
   */
  hold(method: string, path: string): HeldRequest;
  close(): Promise<void>;
}

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
  'access-control-allow-headers': 'authorization, content-type',
  'access-control-max-age': '600'
};

async function readBody(req: IncomingMessage): Promise<unknown> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  const text = Buffer.concat(chunks).toString('utf8');
  if (text === '') return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function reply(res: ServerResponse, out: ConductorReply): void {
  const status = out.status ?? 200;
  const headers: Record<string, string> = { ...CORS, ...out.headers };
  if (out.body === undefined) {
    res.writeHead(status, headers);
    res.end();
    return;
  }
  headers['content-type'] ??= 'application/json';
  res.writeHead(status, headers);
  res.end(typeof out.body === 'string' || out.body instanceof Uint8Array ? out.body : JSON.stringify(out.body));
}

export interface HeldRequest {
  arrived: Promise<ConductorRequest>;
  release(): void;
}

interface Hold {
  key: string;
  arrive: (req: ConductorRequest) => void;
  gate: Promise<void>;
}

interface PatternRoute {
  method: string;
  segments: string[];
  handler: RouteHandler;
}

/** The named segments when the path fits the pattern, else null. Segments are compared undecoded. */
function matchPattern(segments: string[], path: string): Record<string, string> | null {
  const parts = path.split('/');
  if (parts.length !== segments.length) return null;
  const params: Record<string, string> = {};
  for (let i = 0; i < parts.length; i++) {
    const want = segments[i];
    if (want.startsWith(':')) {
      if (parts[i] === '') return null;
      params[want.slice(1)] = parts[i];
    } else if (want !== parts[i]) return null;
  }
  return params;
}

export async function startFakeConductor(): Promise<FakeConductor> {
  const routes = new Map<string, RouteHandler>();
  const patterns: PatternRoute[] = [];
  const holds: Hold[] = [];
  const find = (method: string, path: string): [RouteHandler, Record<string, string>] | null => {
    const exact = routes.get(`${method} ${path}`);
    if (exact) return [exact, {}];
    for (let i = patterns.length - 1; i >= 0; i--) {
      const route = patterns[i];
      if (route.method !== method) continue;
      const params = matchPattern(route.segments, path);
      if (params) return [route.handler, params];
    }
    return null;
  };
  const requests: ConductorRequest[] = [];
  const server = createServer(async (req, res) => {
    if (req.method === 'OPTIONS') {
      res.writeHead(204, CORS);
      res.end();
      return;
    }
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const request: ConductorRequest = {
      method: req.method ?? 'GET',
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
      body: await readBody(req),
      params: {}
    };
    requests.push(request);
    const held = holds.findIndex((h) => h.key === `${request.method} ${request.path}`);
    if (held >= 0) {
      const [hold] = holds.splice(held, 1);
      hold.arrive(request);
      await hold.gate;
    }
    const found = find(request.method, request.path);
    try {
      if (found) request.params = found[1];
      reply(res, found ? await found[0](request) : { status: 404, body: { error: 'not found' } });
    } catch (err) {
      reply(res, { status: 500, body: { error: String(err) } });
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('fake conductor has no port');
  return {
    url: `http://127.0.0.1:${address.port}`,
    requests,
    route(method, path, handler) {
      const run: RouteHandler = typeof handler === 'function' ? handler : () => handler;
      const verb = method.toUpperCase();
      if (!path.includes('/:')) {
        routes.set(`${verb} ${path}`, run);
        return;
      }
      const segments = path.split('/');
      const same = patterns.findIndex((r) => r.method === verb && r.segments.join('/') === path);
      if (same >= 0) patterns.splice(same, 1);
      patterns.push({ method: verb, segments, handler: run });
    },
    hold(method, path) {
      let arrive!: (req: ConductorRequest) => void;
      let release!: () => void;
      const arrived = new Promise<ConductorRequest>((resolve) => (arrive = resolve));
      const gate = new Promise<void>((resolve) => (release = resolve));
      holds.push({ key: `${method.toUpperCase()} ${path}`, arrive, gate });
      return { arrived, release };
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      })
  };
}
