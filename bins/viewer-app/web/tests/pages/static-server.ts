// Serves a built front end the way the native shell does: the path itself,
// then with ".html", then "/index.html" under it, and finally the start
// document, so deep links and unknown paths boot the page. The files are read
// once into memory, as the shell holds its asset table: every fresh context
// fetches every module again.
import { createServer, type Server } from 'node:http';
import { readdirSync, readFileSync, statSync } from 'node:fs';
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

/** Every file under `root` by its path relative to it, "/" separated. */
function readTree(root: string): Map<string, Buffer> {
  const files = new Map<string, Buffer>();
  const visit = (dir: string) => {
    for (const name of readdirSync(dir)) {
      const file = path.join(dir, name);
      if (statSync(file).isDirectory()) visit(file);
      else files.set(path.relative(root, file).split(path.sep).join('/'), readFileSync(file));
    }
  };
  visit(root);
  return files;
}

function resolveAsset(files: Map<string, Buffer>, urlPath: string): string {
  let rel = decodeURIComponent(urlPath).replace(/^\/+/, '').replace(/\/$/, '');
  if (rel === '') rel = 'index.html';
  // Only names of the built tree can match, so no request leaves it.
  for (const candidate of [rel, `${rel}.html`, `${rel}/index.html`]) if (files.has(candidate)) return candidate;
  return 'index.html';
}

export async function startStaticServer(root: string): Promise<StaticServer> {
  const files = readTree(path.resolve(root));
  const server: Server = createServer((req, res) => {
    try {
      const { pathname } = new URL(req.url ?? '/', 'http://127.0.0.1');
      const name = resolveAsset(files, pathname);
      res.writeHead(200, {
        'content-type': MIME[path.extname(name)] ?? 'application/octet-stream',
        'cache-control': 'no-store'
      });
      res.end(files.get(name));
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
