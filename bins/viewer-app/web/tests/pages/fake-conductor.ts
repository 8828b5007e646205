// A small conductor on 127.0.0.1 for page tests. Routes are added per test;
// unknown routes answer 404 {error}. Preflights are answered for any origin,
// as the page calls the conductor from its own origin.
import { createServer, type IncomingMessage, type ServerResponse } from 'node:http';

export interface ConductorRequest {
  method: string;
  path: string;
  query: URLSearchParams;
  headers: IncomingMessage['headers'];
  body: unknown;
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
  /** Adds or replaces the handler of "METHOD /path" (exact path, no query). */
  route(method: string, path: string, handler: RouteHandler | ConductorReply): void;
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
  res.end(typeof out.body === 'string' ? out.body : JSON.stringify(out.body));
}

export async function startFakeConductor(): Promise<FakeConductor> {
  const routes = new Map<string, RouteHandler>();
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
      body: await readBody(req)
    };
    requests.push(request);
    const handler = routes.get(`${request.method} ${request.path}`);
    try {
      reply(res, handler ? await handler(request) : { status: 404, body: { error: 'not found' } });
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
      routes.set(`${method.toUpperCase()} ${path}`, typeof handler === 'function' ? handler : () => handler);
    },
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      })
  };
}
