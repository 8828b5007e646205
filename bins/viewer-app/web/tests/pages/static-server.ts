// Serves the built front end the way the native shell does: the path itself,
// then with ".html", then "/index.html" under it, and finally the start
// document, so deep links and unknown paths boot the page.
import { createServer, type Server } from 'node:http';
import { readFile, stat } from 'node:fs/promises';
import path from 'node:path';

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml'
};

export interface StaticServer {
  url: string;
  close(): Promise<void>;
}

async function isFile(file: string): Promise<boolean> {
  try {
    return (await stat(file)).isFile();
  } catch {
    return false;
  }
}

async function resolveAsset(root: string, urlPath: string): Promise<string> {
  let rel = decodeURIComponent(urlPath).replace(/^\/+/, '').replace(/\/$/, '');
  if (rel === '') rel = 'index.html';
  const candidates = [rel, `${rel}.html`, `${rel}/index.html`];
  for (const candidate of candidates) {
    const file = path.resolve(root, candidate);
    // Never leave the output folder, whatever the request says.
    if (!file.startsWith(root + path.sep)) continue;
    if (await isFile(file)) return file;
  }
  return path.join(root, 'index.html');
}

export async function startStaticServer(root: string): Promise<StaticServer> {
  const base = path.resolve(root);
  const server: Server = createServer(async (req, res) => {
    try {
      const { pathname } = new URL(req.url ?? '/', 'http://127.0.0.1');
      const file = await resolveAsset(base, pathname);
      const body = await readFile(file);
      res.writeHead(200, {
        'content-type': MIME[path.extname(file)] ?? 'application/octet-stream',
        'cache-control': 'no-store'
      });
      res.end(body);
    } catch (err) {
      res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(err));
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (address === null || typeof address === 'string') throw new Error('static server has no port');
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => new Promise<void>((resolve) => server.close(() => resolve()))
  };
}
