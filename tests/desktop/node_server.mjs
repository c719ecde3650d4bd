// A stand-in storage node for the network test: answers every request with CORS headers and echoes
// whether an authorization header arrived. Usage: node node_server.mjs <address> <port>
import { createServer } from 'node:http';

const [address, port] = process.argv.slice(2);
createServer((req, res) => {
  res.setHeader('access-control-allow-origin', '*');
  res.setHeader('access-control-allow-headers', 'authorization, content-type');
  res.setHeader('access-control-allow-methods', 'GET, PUT, POST, DELETE, OPTIONS');
  if (req.method === 'OPTIONS') return res.writeHead(204).end();
  res.writeHead(200, { 'content-type': 'application/json' });
  res.end(JSON.stringify({ path: req.url, authorized: req.headers.authorization === 'Bearer ticket' }));
}).listen(Number(port), address, () => console.log('ready'));
