#!/usr/bin/env node
// A loopback WebSocket peer on the npm package ws (tests/peers/node_modules).
// Usage: node ws_peer.js [--tls CERT KEY]. Binds 127.0.0.1 on a free port, prints "PORT <n>".
// Paths:
//   /echo        echoes every message as it came (text or binary); the subprotocol "chat" is
//                chosen when offered. The message "close" makes the server close (1000, "bye"),
//                "drop" makes it cut the connection without a close frame.
//   /last-close  sends the close code and reason of the last client close seen, as "CODE REASON"
//   /counter     sends how many /counter connections the peer has seen, this one included
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');

let server;
const tls = process.argv.indexOf('--tls');
if (tls >= 0) {
  server = https.createServer({ cert: fs.readFileSync(process.argv[tls + 1]), key: fs.readFileSync(process.argv[tls + 2]) });
} else {
  server = http.createServer();
}
let lastClose = 'none';
let counter = 0;
const wss = new WebSocketServer({
  server,
  handleProtocols: (protocols) => (protocols.has('chat') ? 'chat' : false),
});
wss.on('connection', (ws, request) => {
  const path = request.url.split('?')[0];
  if (path === '/last-close') {
    ws.send(lastClose);
    return;
  }
  if (path === '/counter') {
    ws.send(String(++counter));
    return;
  }
  ws.on('message', (data, isBinary) => {
    if (!isBinary && data.toString() === 'close') {
      ws.close(1000, 'bye');
    } else if (!isBinary && data.toString() === 'drop') {
      ws.terminate();
    } else {
      ws.send(data, { binary: isBinary });
    }
  });
  ws.on('close', (code, reason) => { lastClose = code + ' ' + reason.toString(); });
  ws.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n');
});
process.on('SIGTERM', () => process.exit(0));
