#!/usr/bin/env python3
"""Writes a `git fast-import` stream of a benchmark repository to standard output.

  gitlike COMMITS FILES: a repository of git/git's shape, from C, shell, Python and text
    sources under /usr: FILES files picked by a hash of their paths (the same on every run
    of the same Debian image), then COMMITS commits on one first-parent chain in all. The
    first FILES commits add one file each; every later commit rewrites one file with one
    line left out, and the last commit to touch a file restores it whole, so HEAD holds the
    files as they are under /usr and the pack holds delta chains of their older versions.
  wide FILES: one commit of FILES generated files of a few hundred bytes of C-like text in
    directories of about 300, their identifiers drawn from a fixed-seed generator. The
    blobs are written in a shuffled order, so that as in a real pack (and unlike one
    that `git repack` sorts by tree) the files of one directory lie far apart in it.
Commit dates are fixed.
"""
import hashlib
import os
import random
import sys

SUFFIXES = (".c", ".h", ".sh", ".py", ".txt", ".pl", ".pm", ".md")
ROOTS = ["/usr/include", "/usr/share"] + sorted(
    os.path.join("/usr/lib", d) for d in os.listdir("/usr/lib") if d.startswith("python3"))
WHEN = 1704067200
out = sys.stdout.buffer


def candidates():
    for root in ROOTS:
        for top, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if d != "__pycache__"]
            for name in names:
                path = os.path.join(top, name)
                if not name.endswith(SUFFIXES) or os.path.islink(path):
                    continue
                size = os.path.getsize(path)
                if 200 <= size <= 64 << 10:
                    yield path


def blob(path, data):
    out.write(b"M 100644 inline %s\ndata %d\n" % (path, len(data)))
    out.write(data)
    out.write(b"\n")


def commit(n, message):
    out.write(b"commit refs/heads/main\n")
    out.write(b"committer bench <bench@example.com> %d +0000\n" % (WHEN + 60 * n))
    out.write(b"data %d\n%s\n" % (len(message), message))


def gitlike(commits, files):
    picked = sorted(candidates(), key=lambda p: hashlib.sha1(p.encode()).digest())
    texts = []
    for path in picked:
        with open(path, "rb") as f:
            data = f.read()
        try:
            data.decode("utf-8")
        except UnicodeDecodeError:
            continue
        texts.append((path[len("/usr/"):].encode(), data))
        if len(texts) == files:
            break
    touches = [[] for _ in texts]
    for n in range(len(texts), commits):
        touches[(n * 7919) % len(texts)].append(n)
    for n in range(commits):
        if n < len(texts):
            k = n
        else:
            k = (n * 7919) % len(texts)
        path, data = texts[k]
        commit(n, b"change %d" % n)
        last = touches[k][-1] if touches[k] else k
        if n == last:
            blob(path, data)
        else:
            lines = data.split(b"\n")
            drop = n % len(lines)
            blob(path, b"\n".join(lines[:drop] + lines[drop + 1:]))


def wide(files):
    rng = random.Random(32)
    words = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz_") for _ in range(rng.randint(3, 12)))
             for _ in range(20000)]
    order = list(range(files))
    rng.shuffle(order)
    for i in order:
        lines = []
        for _ in range(rng.randint(6, 18)):
            a, b, c = rng.choice(words), rng.choice(words), rng.choice(words)
            lines.append("  %s = %s(%s, %d);" % (a, b, c, rng.randint(0, 99999)))
        data = ("int f%d(void) {\n%s\n}\n" % (i, "\n".join(lines))).encode()
        out.write(b"blob\nmark :%d\ndata %d\n" % (i + 1, len(data)))
        out.write(data)
        out.write(b"\n")
    commit(0, b"generated")
    folders = max(1, (files + 300) // 301)
    for i in range(files):
        out.write(b"M 100644 :%d d%03d/f%06d.c\n" % (i + 1, i % folders, i))


if sys.argv[1] == "gitlike":
    gitlike(int(sys.argv[2]), int(sys.argv[3]))
else:
    wide(int(sys.argv[2]))
