'use strict';
// One scan of a process tree by veltro_proclist, side by side with what the popular npm
// process-list packages do on Linux: run `ps -e -o pid,ppid,comm,time,rss`, parse its
// output and walk the tree in JavaScript. Trees of 200 and of 5 processes; the two routes
// take turns, round by round, so that a busy machine slows both alike.
//
//   node --expose-gc bench/proclist_scan.js [build/release/veltro-proclist/veltro_proclist.node]
const { spawn, execFile } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const { promisify } = require('node:util');

const MODULE = path.resolve(
  process.argv[2] ?? path.join(__dirname, '..', 'build', 'release', 'veltro-proclist', 'veltro_proclist.node'),
);
const TREE = path.join(__dirname, '..', 'veltro-proclist', 'tests', 'fixtures', 'tree.sh');
const SIZES = [200, 5];
const ROUNDS = 60;
const scan = require(MODULE).veltro_proclist_scan_async;
const run = promisify(execFile);

// A root shell with size - 1 children; resolves once all of them run.
async function startTree(size) {
  const child = spawn('/bin/sh', [TREE, '/bin/sh', '1', String(size - 1)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  let seen = 0;
  await new Promise((resolve) => {
    readline.createInterface({ input: child.stdout }).on('line', () => {
      if (++seen === size) resolve();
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

// CPU time of this process and of its reaped children (ps), in milliseconds.
function cpuMs() {
  const { user, system } = process.cpuUsage();
  const fields = fs.readFileSync('/proc/self/stat', 'utf8').split(') ')[1].split(' ');
  const childTicks = Number(fields[13]) + Number(fields[14]); // cutime, cstime
  return (user + system) / 1000 + childTicks * 10;
}

// One timed call: wall and CPU milliseconds. The garbage of the call before is collected
// first, and its background sweeping given time to end, so that neither route is charged
// with the other's.
async function measure(once) {
  globalThis.gc?.();
  await new Promise((resolve) => setTimeout(resolve, 20));
  const cpu = cpuMs();
  const start = process.hrtime.bigint();
  await once();
  return [Number(process.hrtime.bigint() - start) / 1e6, cpuMs() - cpu];
}

const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const sum = (values) => values.reduce((a, b) => a + b, 0);
const fixed = (value, width = 7) => value.toFixed(2).padStart(width);

async function compare(size) {
  const tree = await startTree(size);
  try {
    const ours = await scan([tree.root]);
    const theirs = await psScan(tree.root);
    if (ours.length !== size || theirs.length !== size) {
      throw new Error(`expected ${size} processes, got ${ours.length} and ${theirs.length}`);
    }
    for (let i = 0; i < 5; i++) await scan([tree.root]), await psScan(tree.root);
    const a = [];
    const b = [];
    const hop = [];
    for (let round = 0; round < ROUNDS; round++) {
      a.push(await measure(() => scan([tree.root])));
      b.push(await measure(() => psScan(tree.root)));
      // The least any call through Node's worker pool costs here: a trivial fs call.
      hop.push(await measure(() => fs.promises.access(__filename)));
    }
    const wall = [median(a.map((s) => s[0])), median(b.map((s) => s[0]))];
    // CPU is summed over the rounds: one call is below the 10 ms tick that counts ps.
    const cpu = [sum(a.map((s) => s[1])) / ROUNDS, sum(b.map((s) => s[1])) / ROUNDS];
    console.log(`tree of ${size} processes (${ROUNDS} rounds, taking turns)`);
    console.log(`  veltro_proclist_scan_async        wall median ${fixed(wall[0])} ms   CPU ${fixed(cpu[0])} ms`);
    console.log(`  ps -e -o pid,ppid,comm,time,rss   wall median ${fixed(wall[1])} ms   CPU ${fixed(cpu[1])} ms`);
    console.log(`  ps and parse / veltro_proclist:   wall ${(wall[1] / wall[0]).toFixed(1)}x   CPU ${(cpu[1] / cpu[0]).toFixed(1)}x`);
    const floor = median(hop.map((s) => s[0]));
    console.log(`  worker-pool hop alone (fs.promises.access) wall median ${fixed(floor)} ms: ps and parse / hop ${(wall[1] / floor).toFixed(1)}x`);
  } finally {
    await tree.end();
  }
}

(async () => {
  const { stdout } = await run('sh', ['-c', 'ls -d /proc/[0-9]* | wc -l']);
  console.log(`${stdout.trim()} processes on the machine`);
  for (const size of SIZES) await compare(size);

  // Memory: a leak per scan would show as growth over many scans.
  const tree = await startTree(SIZES[0]);
  try {
    const rssMiB = () => process.memoryUsage.rss() / (1 << 20);
    const before = rssMiB();
    for (let i = 0; i < 2000; i++) await scan([tree.root]);
    globalThis.gc?.();
    console.log(`resident memory ${before.toFixed(1)} MiB before and ${rssMiB().toFixed(1)} MiB after 2000 more scans`);
  } finally {
    await tree.end();
  }
})();
