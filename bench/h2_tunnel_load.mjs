// Tunnel throughput through the proxy's HTTP port, over one HTTP/2 CONNECT stream or one
// HTTP/1.1 CONNECT, against a server of its own on 127.0.0.1 (bench/h2_bench.sh runs it):
//   node h2_tunnel_load.mjs ROAD DIRECTION PROXY_PORT BYTES [STREAMS]
// ROAD: h2 or h1; DIRECTION: up (client to target) or down (target to client); STREAMS:
// parallel tunnels (h2: streams of the one connection; h1: connections), BYTES each.
// Prints "ROAD DIRECTION STREAMS BYTES SECONDS MiB/s". DIRECTION stall: the targets send
// BYTES each to clients that never read; prints "ready" after a few seconds (when every
// buffer on the way is full) and holds the tunnels until standard input ends.
import http2 from 'node:http2';
import net from 'node:net';

const [road, direction, proxyPort, bytesText, streamsText] = process.argv.slice(2);
const bytes = Number(bytesText);
const streams = Number(streamsText ?? 1);
const block = Buffer.alloc(256 * 1024, 0x61);

// Sends `total` bytes to `sink` as fast as it takes them, then ends it.
function pump(sink, total) {
  let left = total;
  const more = () => {
    while (left > 0) {
      const n = Math.min(left, block.length);
      left -= n;
      if (!sink.write(n === block.length ? block : block.subarray(0, n))) {
        sink.once('drain', more);
        return;
      }
    }
    sink.end();
  };
  more();
}

// Counts what `source` delivers until it ends.
function drain(source) {
  return new Promise((resolve, reject) => {
    let got = 0;
    source.on('data', (c) => { got += c.length; });
    source.on('end', () => resolve(got));
    source.on('error', reject);
    source.resume();
  });
}

// The target: takes an upload to its end, or sends a download (and ends it).
const target = net.createServer({allowHalfOpen: true}, (socket) => {
  if (direction === 'up') {
    socket.resume();
    socket.on('end', () => socket.end());
  } else if (direction === 'stall') {
    pump(socket, bytes);
  } else {
    pump(socket, bytes);
    socket.resume();
  }
  socket.on('error', () => {});
});
await new Promise((resolve) => target.listen(0, '127.0.0.1', resolve));
const authority = `127.0.0.1:${target.address().port}`;

// One tunnel's transfer over an opened duplex (an HTTP/2 stream or a socket).
async function transfer(duplex) {
  if (direction === 'up') {
    pump(duplex, bytes);
    await drain(duplex);
  } else {
    duplex.end();
    const got = await drain(duplex);
    if (got !== bytes) throw new Error(`received ${got} of ${bytes} bytes`);
  }
}

function h1Tunnel() {
  return new Promise((resolve, reject) => {
    const socket = net.connect(Number(proxyPort), '127.0.0.1', () => {
      socket.write(`CONNECT ${authority} HTTP/1.1\r\nHost: ${authority}\r\n\r\n`);
    });
    let head = Buffer.alloc(0);
    const onData = (c) => {
      head = Buffer.concat([head, c]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) return;
      socket.off('data', onData);
      socket.pause();  // nothing may flow before the transfer listens
      if (!head.subarray(0, 12).toString().endsWith('200')) return reject(new Error(head.toString()));
      const early = head.subarray(end + 4);
      if (early.length) socket.unshift(early);
      resolve(socket);
    };
    socket.on('data', onData);
    socket.on('error', reject);
  });
}

let session;
function h2Tunnel() {
  return new Promise((resolve, reject) => {
    const stream = session.request({':method': 'CONNECT', ':authority': authority}, {endStream: false});
    stream.on('response', (h) => (h[':status'] === 200 ? resolve(stream) : reject(new Error(`status ${h[':status']}`))));
    stream.on('error', reject);
  });
}

if (road === 'h2') {
  // Windows as large as the proxy's, so the client is not what limits the stream.
  session = http2.connect(`http://127.0.0.1:${proxyPort}`, {settings: {initialWindowSize: 1 << 20}});
  session.on('connect', () => session.setLocalWindowSize(1 << 20));
  await new Promise((resolve) => session.once('connect', resolve));
}
const tunnels = await Promise.all(Array.from({length: streams}, road === 'h2' ? h2Tunnel : h1Tunnel));
if (direction === 'stall') {
  await new Promise((resolve) => setTimeout(resolve, 3000));
  process.stdout.write('ready\n');
  process.stdin.resume();
  await new Promise((resolve) => process.stdin.on('end', resolve));
  process.exit(0);
}
const start = process.hrtime.bigint();
await Promise.all(tunnels.map(transfer));
const seconds = Number(process.hrtime.bigint() - start) / 1e9;
const mib = (bytes * streams) / (1 << 20) / seconds;
process.stdout.write(`${road} ${direction} ${streams} ${bytes} ${seconds.toFixed(3)} ${mib.toFixed(1)}\n`);
if (session) session.close();
target.close();
