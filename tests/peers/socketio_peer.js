#!/usr/bin/env node
// A loopback Socket.IO peer of protocol 0.9 (socket.io 0.9.19) or 1.x (socket.io 1.7.4), from
// tests/peers/node_modules. Usage: node socketio_peer.js 09|17 [--refuse] [--tls CERT KEY]
// [--ping-timeout MS].
// Binds 127.0.0.1 on a free port, prints "PORT <n>". On "/" and "/chat":
//   event "echo" P     answered with the event "echo" P
//   message P          answered with the message P (1.x: the event "message")
//   event "bye"        the server disconnects that namespace
//   event "stats"      answered with "stats" and "connections=<n> disconnects=<n>" of the peer's life
//   event "tally" P    answered with "tally" and the first six characters of P, a space and P's length
// Heartbeats: 0.9 interval 2 s, timeout 4 s; 1.x pingInterval 2000, pingTimeout 1500 (or MS: a client
// whose heartbeats wait behind a long burst to a slow reader is not timed out).
// --refuse refuses every handshake.
'use strict';
const fs = require('fs');
const http = require('http');
const https = require('https');

const version = process.argv[2];
const refuse = process.argv.includes('--refuse');
const tls = process.argv.indexOf('--tls');
const pingTimeoutAt = process.argv.indexOf('--ping-timeout');
const server = tls >= 0
  ? https.createServer({ cert: fs.readFileSync(process.argv[tls + 1]), key: fs.readFileSync(process.argv[tls + 2]) })
  : http.createServer();

let connections = 0;
let disconnects = 0;

function serve(nsp) {
  nsp.on('connection', (socket) => {
    connections++;
    socket.on('echo', (data) => socket.emit('echo', data));
    socket.on('message', (data) => (version === '09' ? socket.send(data) : socket.emit('message', data)));
    socket.on('bye', () => socket.disconnect());
    socket.on('stats', () => socket.emit('stats', 'connections=' + connections + ' disconnects=' + disconnects));
    socket.on('tally', (data) => socket.emit('tally', String(data).slice(0, 6) + ' ' + String(data).length));
    socket.on('disconnect', () => { disconnects++; });
  });
}

if (version === '09') {
  const io = require('sio09').listen(server, {
    log: false,
    transports: ['websocket', 'xhr-polling'],
    'heartbeat interval': 2,
    'heartbeat timeout': 4,
  });
  if (refuse) {
    io.set('authorization', (data, accept) => accept(null, false));
  }
  serve(io.sockets);
  serve(io.of('/chat'));
} else if (version === '17') {
  const io = require('sio17')(server, {
    pingInterval: 2000,
    pingTimeout: pingTimeoutAt >= 0 ? Number(process.argv[pingTimeoutAt + 1]) : 1500,
    allowRequest: (request, accept) => accept(null, !refuse),
  });
  serve(io.of('/'));
  serve(io.of('/chat'));
} else {
  process.stderr.write('usage: socketio_peer.js 09|17 [--refuse] [--tls CERT KEY]\n');
  process.exit(2);
}

server.listen(0, '127.0.0.1', () => {
  process.stdout.write('PORT ' + server.address().port + '\n');
});
process.on('SIGTERM', () => process.exit(0));
