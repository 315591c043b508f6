// An HTTP/2 client for the proxy's tests, on Node's http2 module (prior knowledge, no TLS):
//   node h2_client.mjs PORT SCENARIO ARGS_JSON
// prints one JSON value with what it saw. Scenarios:
//   streams      ARGS: [{headers, send, pattern}]: all requests at once on one connection,
//                each sending `send` (text), or `pattern` bytes of a fixed pattern, and
//                ending; gives [{status, body, error}] in order (for a pattern, instead of
//                the body, {bytes, echoed}: the byte count and whether it came back whole).
//   slow-reader  ARGS: {stalled, control}: a CONNECT to `stalled` left unread until a
//                CONNECT to `control` on the same connection has answered; then reads it
//                to the end. Gives {status, bytes, control}.
//   rapid-reset  ARGS: {count, headers, after}: opens and at once cancels `count` requests
//                with `headers`; gives {goaway} (the error code of a GOAWAY, or null) and
//                {after}: the status of one request with `after` (default `headers`) on a
//                new connection.
//   big-header   ARGS: {size, headers}: one request with a header field of `size` bytes;
//                gives {error} and {after} as above.
import http2 from 'node:http2';

const [port, scenario, argsText] = process.argv.slice(2);
const args = JSON.parse(argsText ?? 'null');
const origin = `http://127.0.0.1:${port}`;

function connect(options = {}) {
  const session = http2.connect(origin, options);
  session.on('error', () => {});
  return session;
}

function pattern(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) bytes[i] = (i * 7 + (i >> 12)) & 0xff;
  return bytes;
}

// One request to the end: status, body text, or the error that ended it.
function exchange(session, headers, send = '') {
  return new Promise((resolve) => {
    const stream = session.request(headers, {endStream: false});
    const chunks = [];
    let status = null;
    stream.on('response', (h) => { status = h[':status']; });
    stream.on('data', (c) => chunks.push(c));
    stream.on('end', () => {
      const body = Buffer.concat(chunks);
      if (typeof send === 'string') return resolve({status, body: body.toString('latin1')});
      resolve({status, bytes: body.length, echoed: body.equals(send)});
    });
    stream.on('error', (e) => resolve({status, error: e.code ?? String(e)}));
    stream.end(send);
  });
}

async function streams() {
  const session = connect();
  const results = await Promise.all(args.map((r) => exchange(session, r.headers, r.pattern ? pattern(r.pattern) : r.send ?? '')));
  session.close();
  return results;
}

async function slowReader() {
  const session = connect();
  const stalled = session.request({':method': 'CONNECT', ':authority': args.stalled});
  stalled.pause();
  const status = await new Promise((resolve) => stalled.on('response', (h) => resolve(h[':status'])));
  const control = await exchange(session, {':method': 'CONNECT', ':authority': args.control});
  let bytes = 0;
  stalled.on('data', (c) => { bytes += c.length; });
  await new Promise((resolve) => {
    stalled.on('end', resolve);
    stalled.on('error', resolve);
    stalled.resume();
  });
  stalled.close();
  session.close();
  return {status, bytes, control};
}

// The status of one request on a fresh connection.
async function after() {
  const session = connect();
  const result = await exchange(session, args.after ?? args.headers);
  session.close();
  return result.status ?? result.error;
}

async function rapidReset() {
  const session = connect({peerMaxConcurrentStreams: 1 << 30});
  let goaway = null;
  session.on('goaway', (code) => { goaway = code; });
  for (let i = 0; i < args.count && !session.closed && !session.destroyed && goaway === null; ++i) {
    const stream = session.request(args.headers);
    stream.on('error', () => {});
    stream.close(http2.constants.NGHTTP2_CANCEL);
    if (i % 100 === 99) await new Promise((resolve) => setImmediate(resolve));
  }
  await new Promise((resolve) => {
    if (session.destroyed) return resolve();
    session.on('close', resolve);
    session.close();
  });
  return {goaway, after: await after()};
}

async function bigHeader() {
  const session = connect({maxSendHeaderBlockLength: args.size * 2, maxHeaderListPairs: 1 << 16});
  const result = await exchange(session, {...args.headers, 'x-big': 'a'.repeat(args.size)});
  session.destroy();
  return {error: result.error ?? result.status, after: await after()};
}

const scenarios = {streams, 'slow-reader': slowReader, 'rapid-reset': rapidReset, 'big-header': bigHeader};
process.stdout.write(JSON.stringify(await scenarios[scenario]()) + '\n');
