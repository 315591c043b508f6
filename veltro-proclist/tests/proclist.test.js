'use strict';
// The built module, loaded into this Node process, scanning process trees that the tests
// start and end themselves. VELTRO_PROCLIST_MODULE names the module file; the stand-in
// module beside it echoes its roots, so the argument reading can be checked exactly.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const MODULE = process.env.VELTRO_PROCLIST_MODULE;
assert.ok(MODULE, 'VELTRO_PROCLIST_MODULE must name the built veltro_proclist.node');
const proclist = require(MODULE);
const echo = require(path.join(path.dirname(MODULE), 'veltro_proclist_echo.node'));
const scan = proclist.veltro_proclist_scan_async;
const echoScan = echo.veltro_proclist_scan_async;
const TREE = path.join(__dirname, 'fixtures', 'tree.sh');
// A process is named by its executable's file, which /bin/sh may only link to.
const SH_NAME = path.basename(fs.realpathSync('/bin/sh'));
const LONG = { timeout: 60_000 };

// Starts a tree of shells; resolves once every shell runs, with each one's parent id as
// the shell itself reported it.
async function startTree({ depth = 0, breadth = 0, shell = '/bin/sh' } = {}) {
  let count = 0;
  for (let level = 0, width = 1; level <= depth; level++, width *= breadth) count += width;
  const child = spawn(shell, [TREE, shell, String(depth), String(breadth)], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const parents = new Map();
  await new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const [pid, ppid] = line.split(' ').map(Number);
      parents.set(pid, ppid);
      if (parents.size === count) resolve();
    });
    child.once('error', reject);
    exited.then((code) => reject(new Error(`tree ended early with ${code}`)));
  });
  return { root: child.pid, parents, end: ender(child, exited) };
}

// Ends a child that lives until its standard input closes, once it has exited.
function ender(child, exited) {
  return async () => {
    child.stdin.end();
    await exited;
  };
}

// The ids of a tree walked breadth-first, children in ascending id order (the order in
// which the system lists processes).
function breadthFirst(root, parents) {
  const children = new Map();
  for (const [pid, ppid] of [...parents].sort((a, b) => a[0] - b[0])) {
    if (!children.has(ppid)) children.set(ppid, []);
    children.get(ppid).push(pid);
  }
  const order = [root];
  for (let i = 0; i < order.length; i++) order.push(...(children.get(order[i]) ?? []));
  return order;
}

function assertLayout(row) {
  assert.equal(row.length, 9);
  assert.deepEqual([row[3], row[6], row[7], row[8]], ['', [], '', '']);
  for (const i of [0, 1, 4, 5]) assert.equal(typeof row[i], 'number');
  assert.equal(typeof row[2], 'string');
}

// -ww: a COLUMNS in the environment would otherwise cut the column short.
function ps(field, pid) {
  const args = ['-ww', '-o', `${field}=`, '-p', String(pid)];
  return execFileSync('ps', args, { encoding: 'utf8' }).trim();
}

// A node child whose first line is read back. It runs with FORCE_COLOR=1, as the test
// runner sets it for each test file on a terminal, where console.log of a number writes
// colour codes: what is read back is written with process.stdout.write.
function spawnNode(script) {
  const env = { ...process.env, FORCE_COLOR: '1' };
  delete env.NO_COLOR;
  delete env.NODE_DISABLE_COLORS;
  const child = spawn(process.execPath, ['-e', script], {
    stdio: ['pipe', 'pipe', 'inherit'],
    env,
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const firstLine = new Promise((resolve, reject) => {
    readline.createInterface({ input: child.stdout }).once('line', resolve);
    exited.then((code) => reject(new Error(`child ended early with ${code}`)));
  });
  return { pid: child.pid, firstLine, end: ender(child, exited) };
}

test('the exports are two nameless functions, and system memory is null', () => {
  assert.deepEqual(Object.keys(proclist), [
    'veltro_proclist_scan_async',
    'veltro_proclist_system_memory',
  ]);
  assert.equal(proclist.veltro_proclist_scan_async.name, '');
  assert.equal(proclist.veltro_proclist_system_memory.name, '');
  assert.equal(proclist.veltro_proclist_system_memory(), null);
  assert.equal(proclist.veltro_proclist_system_memory([1], 'x', {}), null);
});

test('a tree is reported breadth-first with its parent ids and names', LONG, async () => {
  const tree = await startTree({ depth: 2, breadth: 3 });
  try {
    const sub = [...tree.parents].find(([, ppid]) => ppid === tree.root)[0];
    const subtree = breadthFirst(sub, tree.parents);
    const whole = breadthFirst(tree.root, tree.parents);
    const cases = [
      { roots: [tree.root], expected: whole },
      // A root inside an earlier root's tree is listed once, where that walk reaches it.
      { roots: [tree.root, sub], expected: whole },
      { roots: [sub, tree.root], expected: [...subtree, ...whole.filter((p) => !subtree.includes(p))] },
      { roots: [0, sub, sub, 4294967295], expected: subtree },
    ];
    for (const { roots, expected } of cases) {
      const rows = await scan(roots);
      assert.deepEqual(rows.map((row) => row[0]), expected, `roots ${roots}`);
      for (const row of rows) {
        assertLayout(row);
        assert.equal(row[1], tree.parents.get(row[0]));
        assert.equal(row[2], SH_NAME);
      }
    }
  } finally {
    await tree.end();
  }
  // Its processes have gone: nothing is left to report.
  assert.deepEqual(await scan([tree.root]), []);
});

test("names are the executables' file names in UTF-8, whole", LONG, async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'proclist-names-'));
  try {
    const cases = [
      ['żółw', 'żółw'],
      ['a b) (c', 'a b) (c'],
      // Longer than the 15 bytes the system keeps of a process's own name.
      ['ąąąąąąąąą', 'ąąąąąąąąą'],
      ['a-shell-with-a-long-name', 'a-shell-with-a-long-name'],
    ];
    for (const [file, expected] of cases) {
      const shell = path.join(dir, file);
      fs.copyFileSync(fs.realpathSync('/bin/sh'), shell);
      fs.chmodSync(shell, 0o755);
      const tree = await startTree({ shell });
      try {
        const rows = await scan([tree.root]);
        assert.equal(rows.length, 1);
        assert.equal(rows[0][2], expected);
      } finally {
        await tree.end();
      }
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('the CPU time of a busy child', LONG, async () => {
  const busy = spawnNode(`
    const usedMs = () => { const u = process.cpuUsage(); return (u.user + u.system) / 1000; };
    while (usedMs() < 500) {}
    process.stdout.write(String(Math.floor(usedMs())) + '\\n');
    process.stdin.resume();`);
  try {
    const line = await busy.firstLine;
    assert.match(line, /^\d+$/, 'the child writes its CPU time as plain digits');
    const usedMs = Number(line);
    const [row] = await scan([busy.pid]);
    assert.equal(row[0], busy.pid);
    // The system counts in clock ticks; the child idles once it has reported.
    assert.ok(row[4] >= usedMs - 50 && row[4] <= usedMs + 500, `${row[4]} ms, child says ${usedMs}`);
  } finally {
    await busy.end();
  }
});

test('the working set of a child holding 200 MiB', LONG, async () => {
  const holder = spawnNode(`
    globalThis.block = Buffer.allocUnsafeSlow(200 * 1024 * 1024).fill(1);
    console.log('ready');
    process.stdin.resume();`);
  try {
    await holder.firstLine;
    const [row] = await scan([holder.pid]);
    const psMiB = Math.floor(Number(ps('rss', holder.pid)) / 1024);
    assert.ok(row[5] >= 200, `${row[5]} MiB`);
    assert.ok(Math.abs(row[5] - psMiB) <= 4, `${row[5]} MiB, ps says ${psMiB}`);
  } finally {
    await holder.end();
  }
});

test('without usable roots the scan covers the calling process', async () => {
  const promise = scan();
  assert.ok(promise instanceof Promise);
  const rows = await promise;
  assert.deepEqual(rows[0].slice(0, 3), [process.pid, process.ppid, ps('comm', process.pid)]);
  assertLayout(rows[0]);
  assert.equal((await scan('42'))[0][0], process.pid);
  // An accepted root that no process has gives nothing, not the caller; nor does the id
  // of one of this process's other threads.
  assert.deepEqual(await scan([4294967295]), []);
  const thread = fs.readdirSync(`/proc/${process.pid}/task`).map(Number).find((id) => id !== process.pid);
  assert.deepEqual(await scan([thread]), []);
});

test('the roots read from the first argument', async () => {
  const self = process.pid;
  const ids = (n, from = 1) => Array.from({ length: n }, (_, i) => from + i);
  const holes = [];
  holes[5] = 9;
  const cases = [
    { args: [], roots: [self] },
    { args: [null], roots: [self] },
    { args: [42], roots: [self] },
    { args: ['42'], roots: [self] },
    { args: [{ length: 1, 0: 5 }], roots: [self] },
    { args: [[]], roots: [self] },
    { args: [[0, -5, 1.5, NaN, Infinity, -Infinity, '42', 4294967296, 42n, {}, null, [7]]], roots: [self] },
    { args: [[4294967295]], roots: [4294967295] },
    { args: [[1.0]], roots: [1] },
    { args: [[8, 4, 8, 4]], roots: [8, 4] },
    { args: [[-0, 'x', 3, 3.5, 2]], roots: [3, 2] },
    { args: [holes], roots: [9] },
    { args: [[5], [6]], roots: [5] },
    // At most 64 roots, and only the first 1024 elements are looked at.
    { args: [ids(2000)], roots: ids(64) },
    { args: [[...Array(1023).fill('x'), 7]], roots: [7] },
    { args: [[...Array(1024).fill('x'), 7]], roots: [self] },
    { args: [[...Array(1000).fill(1), ...ids(100, 2)]], roots: [1, ...ids(24, 2)] },
  ];
  for (const { args, roots } of cases) {
    const rows = await echoScan(...args);
    assert.deepEqual(rows.map((row) => row[0]), roots, `arguments ${JSON.stringify(args, (k, v) => (typeof v === 'bigint' ? `${v}n` : v))}`);
  }
  // Every field arrives as the record holds it, 64-bit counts included.
  assert.deepEqual(await echoScan([8, 4]), [
    [8, 4, 'échoé', '', 2 ** 53 - 1, 2 ** 40, [], '', ''],
    [4, 2, 'échoé', '', 2 ** 53 - 1, 2 ** 40, [], '', ''],
  ]);
});

test('an argument that throws while read reaches the caller, and nothing is left behind', async () => {
  const roots = [5, 6];
  Object.defineProperty(roots, 0, { get() { throw new Error('boom'); } });
  assert.throws(() => echoScan(roots), { message: 'boom' });
  assert.throws(() => scan(roots), { message: 'boom' });
  // The module goes on working.
  assert.deepEqual((await echoScan([3])).map((row) => row[0]), [3]);
});

test('a scan that throws rejects with its message', async () => {
  const cases = [
    { roots: [4000000001], message: 'process table unreadable' },
    { roots: [5, 4000000001], message: 'process table unreadable' },
    { roots: [4000000002], message: 'veltro_proclist_scan_async: unknown error' },
  ];
  for (const { roots, message } of cases) {
    const error = await echoScan(roots).then(
      () => assert.fail(`roots ${roots} resolved`),
      (e) => e,
    );
    assert.ok(error instanceof Error);
    assert.equal(error.message, message);
    assert.equal(error.code, undefined);
  }
});

test('20 scans at once each see the whole of their trees', LONG, async () => {
  const first = await startTree({ depth: 2, breadth: 2 });
  const second = await startTree({ depth: 1, breadth: 5 });
  try {
    const expected = new Map([
      [first.root, breadthFirst(first.root, first.parents)],
      [second.root, breadthFirst(second.root, second.parents)],
    ]);
    const parents = new Map([...first.parents, ...second.parents]);
    const roots = Array.from({ length: 20 }, (_, i) => [[first.root], [second.root], [first.root, second.root]][i % 3]);
    const results = await Promise.all(roots.map((r) => scan(r)));
    results.forEach((rows, i) => {
      assert.deepEqual(rows.map((row) => row[0]), roots[i].flatMap((r) => expected.get(r)));
      for (const row of rows) {
        assert.equal(row[1], parents.get(row[0]));
        assert.equal(row[2], SH_NAME);
      }
    });
  } finally {
    await Promise.all([first.end(), second.end()]);
  }
});
