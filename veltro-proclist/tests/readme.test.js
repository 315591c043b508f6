'use strict';
// The module's example in README.md, run as written: saved as a file in a folder laid out
// like the repository's top folder, with the built module where the example looks for it.
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const MODULE = process.env.VELTRO_PROCLIST_MODULE;
assert.ok(MODULE, 'VELTRO_PROCLIST_MODULE must name the built veltro_proclist.node');

test('the README example runs as a script and prints its own process', () => {
  const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8');
  const example = readme.match(/```js\n([\s\S]*?)```/);
  assert.ok(example, 'README.md has a js example');
  const top = fs.mkdtempSync(path.join(os.tmpdir(), 'proclist-readme-'));
  try {
    const folder = path.join(top, 'build', 'release', 'veltro-proclist');
    fs.mkdirSync(folder, { recursive: true });
    fs.symlinkSync(path.resolve(MODULE), path.join(folder, 'veltro_proclist.node'));
    fs.writeFileSync(path.join(top, 'example.js'), example[1]);

    const run = spawnSync(process.execPath, [path.join(top, 'example.js')], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    const rows = run.stdout.trim().split('\n').map((line) => JSON.parse(line));
    assert.equal(rows.length, 1);
    assert.equal(rows[0][0], run.pid);
    assert.equal(rows[0][2], path.basename(fs.realpathSync(process.execPath)));
  } finally {
    fs.rmSync(top, { recursive: true, force: true });
  }
});
