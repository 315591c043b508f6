'use strict';
// One scan of a tree of 200 processes by veltro_proclist, side by side with what the
// popular npm process-list packages do on Linux: run `ps -e -o pid,ppid,comm,time,rss`,
// parse its output and walk the tree in JavaScript.
//
//   node bench/proclist_scan.js [build/release/veltro-proclist/veltro_proclist.node]
const { spawn, execFile } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { promisify } = require('node:util');

const MODULE = path.resolve(
  process.argv[2] ?? path.join(__dirname, '..', 'build', 'release', 'veltro-proclist', 'veltro_proclist.node'),
);
const TREE = path.join(__dirname, '..', 'veltro-proclist', 'tests', 'fixtures', 'tree.sh');
const PROCESSES = 200;
const scan = require(MODULE).veltro_proclist_scan_async;
const run = promisify(execFile);

// A root shell with 199 children; resolves once all of them run.
async function startTree() {
  const child = spawn('/bin/sh', [TREE, '/bin/sh', '1', String(PROCESSES - 1)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let seen = 0;
  await new Promise((resolve) => {
    readline.createInterface({ input: child.stdout }).on('line', () => {
      if (++seen === PROCESSES) resolve();
    });
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  return { root: child.pid, end: () => (child.stdin.end(), exited) };
}

// "[[DD-]HH:]MM:SS" to milliseconds.
function timeMs(text) {
  const [days, clock] = text.includes('-') ? text.split('-') : ['0', text];
  return clock.split(':').reduce((sum, part) => sum * 60 + Number(part), 0) * 1000 + Number(days) * 86_400_000;
}

async function psScan(root) {
  const { stdout } = await run('ps', ['-e', '-o', 'pid,ppid,comm,time,rss'], { maxBuffer: 64 << 20 });
  const byPid = new Map();
  const children = new Map();
  for (const line of stdout.split('\n').slice(1)) {
    const fields = line.trim().split(/\s+/);
    if (fields.length < 5) continue;
    const [pid, ppid] = [Number(fields[0]), Number(fields[1])];
    const rss = Number(fields.at(-1));
    const name = fields.slice(2, -2).join(' ');
    byPid.set(pid, [pid, ppid, name, '', timeMs(fields.at(-2)), Math.floor(rss / 1024), [], '', '']);
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const order = [root];
  for (let i = 0; i < order.length; i++) order.push(...(children.get(order[i]) ?? []));
  return order.filter((pid) => byPid.has(pid)).map((pid) => byPid.get(pid));
}

async function time(label, rounds, once) {
  for (let i = 0; i < 5; i++) await once();
  const samples = [];
  for (let i = 0; i < rounds; i++) {
    const start = process.hrtime.bigint();
    await once();
    samples.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  samples.sort((a, b) => a - b);
  const median = samples[samples.length >> 1];
  console.log(`${label.padEnd(34)} median ${median.toFixed(2).padStart(7)} ms   p90 ${samples[Math.floor(rounds * 0.9)].toFixed(2).padStart(7)} ms   (${rounds} rounds)`);
  return median;
}

(async () => {
  const tree = await startTree();
  try {
    const ours = await scan([tree.root]);
    const theirs = await psScan(tree.root);
    if (ours.length !== PROCESSES || theirs.length !== PROCESSES) {
      throw new Error(`expected ${PROCESSES} processes, got ${ours.length} and ${theirs.length}`);
    }
    const { stdout } = await run('sh', ['-c', 'ls -d /proc/[0-9]* | wc -l']);
    console.log(`tree of ${PROCESSES} processes, ${stdout.trim()} processes on the machine`);
    const a = await time('veltro_proclist_scan_async', 200, () => scan([tree.root]));
    const b = await time('ps -e -o pid,ppid,comm,time,rss', 50, () => psScan(tree.root));
    console.log(`ps and parse / veltro_proclist: ${(b / a).toFixed(1)}x`);
    // Memory: a leak per scan would show as growth over many scans.
    const rssMiB = () => process.memoryUsage.rss() / (1 << 20);
    const before = rssMiB();
    for (let i = 0; i < 2000; i++) await scan([tree.root]);
    globalThis.gc?.();
    console.log(`resident memory ${before.toFixed(1)} MiB before and ${rssMiB().toFixed(1)} MiB after 2000 more scans`);
  } finally {
    await tree.end();
  }
})();
