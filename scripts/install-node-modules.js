// Run by scripts/install-node-modules, in a known environment. Puts the npm packages that
// package-lock.json pins under node_modules, as `npm ci --ignore-scripts` would, without npm
// itself (Debian's npm brings some 300 packages of its own). Each tarball comes from the
// registry, is checked against the lock file's integrity hash before anything is unpacked,
// and is unpacked by tar; no package's install script runs. The new tree is made beside
// node_modules and replaces it only when every package is in place, so a failure leaves the
// old tree as it was.
//
// With --check it only says (exit status 0 or 1) whether node_modules already holds every
// package of the lock file at its pinned version.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const https = require('node:https');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');

const top = path.resolve(__dirname, '..');
const modules = path.join(top, 'node_modules');

function fail(text) {
  console.error(`scripts/install-node-modules: ${text}`);
  process.exit(1);
}

// The lock file's packages: install path (relative to the top folder), name, version,
// integrity and, when the lock records it, the tarball's address.
function lockedPackages() {
  const lock = JSON.parse(fs.readFileSync(path.join(top, 'package-lock.json'), 'utf8'));
  if (!lock.packages) fail('package-lock.json has no "packages" (lockfileVersion 2 or later needed)');
  const out = [];
  for (const [where, entry] of Object.entries(lock.packages)) {
    if (where === '' || entry.link || entry.dev || entry.optional) continue;
    const name = entry.name || where.slice(where.lastIndexOf('node_modules/') + 'node_modules/'.length);
    if (!entry.version || !entry.integrity) fail(`${where}: no version or integrity in package-lock.json`);
    out.push({ where, name, version: entry.version, integrity: entry.integrity, resolved: entry.resolved });
  }
  return out;
}

// Where a package of the lock file goes under a node_modules folder.
const within = (p) => path.relative('node_modules', p.where);

function installedVersion(folder, p) {
  try {
    return JSON.parse(fs.readFileSync(path.join(folder, within(p), 'package.json'), 'utf8')).version;
  } catch {
    return undefined;
  }
}

// npm's own settings where a user keeps them: the registry and an extra certificate file.
function npmSetting(key) {
  const env = process.env[`npm_config_${key}`] ?? process.env[`NPM_CONFIG_${key.toUpperCase()}`];
  if (env) return env;
  for (const file of [path.join(top, '.npmrc'), path.join(os.homedir(), '.npmrc'), '/etc/npmrc']) {
    let text;
    try {
      text = fs.readFileSync(file, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n')) {
      const m = line.match(/^\s*([^=#;\s]+)\s*=\s*(.*?)\s*$/);
      if (m && m[1] === key) return m[2];
    }
  }
  return undefined;
}

function tarballUrl(pkg, registry) {
  if (pkg.resolved) return pkg.resolved;
  const base = pkg.name.startsWith('@') ? pkg.name.split('/')[1] : pkg.name;
  return `${registry.replace(/\/+$/, '')}/${pkg.name}/-/${base}-${pkg.version}.tgz`;
}

function download(url, ca, redirects = 5) {
  return new Promise((resolve, reject) => {
    const client = url.startsWith('https:') ? https : http;
    // A connection of its own per tarball: a kept-alive socket of the shared agent may carry
    // the agent's shorter idle timeout into the request.
    const options = { agent: false, ...(ca ? { ca: [...require('node:tls').rootCertificates, ca] } : {}) };
    const req = client.get(url, options, (res) => {
      if (res.statusCode >= 300 && res.statusCode < 400 && res.headers.location && redirects > 0) {
        res.resume();
        resolve(download(new URL(res.headers.location, url).toString(), ca, redirects - 1));
        return;
      }
      if (res.statusCode !== 200) {
        res.resume();
        reject(new Error(`${url}: HTTP ${res.statusCode}`));
        return;
      }
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve(Buffer.concat(chunks)));
      res.on('error', reject);
    });
    req.setTimeout(120000, () => req.destroy(new Error(`${url}: no answer for 120 s`)));
    req.on('error', (e) => reject(e.message.startsWith(url) ? e : new Error(`${url}: ${e.message}`)));
  });
}

// An integrity value is one or more "algorithm-base64" hashes; the strongest one known here
// must match.
function checkIntegrity(pkg, data) {
  const rank = { sha512: 3, sha384: 2, sha256: 1 };
  const hashes = pkg.integrity.split(/\s+/).map((h) => h.split(/-(.*)/s)).filter(([a]) => rank[a]);
  if (hashes.length === 0) throw new Error(`${pkg.where}: no sha512, sha384 or sha256 hash in its integrity`);
  hashes.sort((a, b) => rank[b[0]] - rank[a[0]]);
  const strongest = hashes[0][0];
  const actual = crypto.createHash(strongest).update(data).digest('base64');
  if (!hashes.some(([a, h]) => a === strongest && h === actual)) {
    throw new Error(`${pkg.where} ${pkg.version}: the tarball's ${strongest} is ${actual}, not what package-lock.json pins`);
  }
}

function untar(data, dir) {
  return new Promise((resolve, reject) => {
    fs.mkdirSync(dir, { recursive: true });
    const tar = spawn('tar', ['-xzf', '-', '-C', dir, '--strip-components=1', '--no-same-owner'], {
      stdio: ['pipe', 'ignore', 'pipe'],
    });
    let err = '';
    tar.stderr.on('data', (c) => (err += c));
    tar.on('error', reject);
    tar.on('close', (code) => (code === 0 ? resolve() : reject(new Error(`tar into ${dir}: ${err.trim() || `exit ${code}`}`))));
    tar.stdin.on('error', () => {});
    tar.stdin.end(data);
  });
}

async function main() {
  const packages = lockedPackages();
  const complete = (folder) => packages.every((p) => installedVersion(folder, p) === p.version);
  if (process.argv[2] === '--check') process.exit(complete(modules) ? 0 : 1);

  const registry = npmSetting('registry') || 'https://registry.npmjs.org/';
  const cafile = npmSetting('cafile');
  const ca = cafile ? fs.readFileSync(cafile, 'utf8') : undefined;
  const fresh = `${modules}.new-${process.pid}`;
  const old = `${modules}.old-${process.pid}`;
  const removeFresh = () => fs.rmSync(fresh, { recursive: true, force: true });
  process.on('exit', removeFresh);
  for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(130));
  try {
    await Promise.all(
      packages.map(async (p) => {
        const data = await download(tarballUrl(p, registry), ca);
        checkIntegrity(p, data);
        await untar(data, path.join(fresh, within(p)));
      }),
    );
  } catch (e) {
    fail(e.message);
  }
  if (!complete(fresh)) fail('a tarball did not unpack to the package and version package-lock.json pins');
  let hadOld = false;
  try {
    fs.renameSync(modules, old);
    hadOld = true;
  } catch (e) {
    if (e.code !== 'ENOENT') fail(`moving the old node_modules aside: ${e.message}`);
  }
  fs.renameSync(fresh, modules);
  if (hadOld) fs.rmSync(old, { recursive: true, force: true });
  console.error(`scripts/install-node-modules: ${packages.length} packages in node_modules, each checked against package-lock.json`);
}

main();
