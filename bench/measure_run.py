#!/usr/bin/env python3
"""Runs one command and measures it as a user meets it.

  usage: measure_run.py ERRFILE CMD [ARGS...]

Prints one line to standard output:

  WALL_S CPU_S MAXRSS_KIB ANON_PEAK_KIB TIMELINE

WALL_S is from the start to the reaping of the process, CPU_S its user + system time
(all its threads and waited-for children), MAXRSS_KIB its peak resident set as the
kernel counts it (ru_maxrss: pages mapped from files, such as a pack or the program's
libraries, included), ANON_PEAK_KIB the peak of its anonymous resident memory (RssAnon
in /proc/PID/status, sampled every 2 ms): the memory the process itself holds, where
file pages belong to the page cache and are reclaimed by the kernel. TIMELINE is one
digit per ~100 ms: the cores its user + system time kept busy (9 = nine or more).
The command's standard output is discarded, its standard error goes to ERRFILE; a
failed command's status is this program's.
"""
import os
import subprocess
import sys
import time

SAMPLE_S = 0.002
TIMELINE_S = 0.1
TICK = os.sysconf("SC_CLK_TCK")


def rss_anon_kib(status_fd):
    try:
        text = os.pread(status_fd, 8192, 0)
    except OSError:
        return 0
    at = text.find(b"RssAnon:")
    if at < 0:
        return 0
    return int(text[at + 8:text.index(b"kB", at)])


def busy_ticks(stat_fd):
    try:
        text = os.pread(stat_fd, 4096, 0)
    except OSError:
        return None
    fields = text[text.rindex(b")") + 2:].split()
    return int(fields[11]) + int(fields[12])  # utime, stime


def main():
    errfile, command = sys.argv[1], sys.argv[2:]
    with open(errfile, "wb") as err:
        start = time.monotonic()
        child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=err)
    pid = child.pid
    status_fd = os.open("/proc/%d/status" % pid, os.O_RDONLY)
    stat_fd = os.open("/proc/%d/stat" % pid, os.O_RDONLY)
    anon_peak = 0
    timeline = ""
    last_ticks, last_at = 0, start
    while True:
        done, code, usage = os.wait4(pid, os.WNOHANG)
        if done:
            break
        anon_peak = max(anon_peak, rss_anon_kib(status_fd))
        now = time.monotonic()
        if now - last_at >= TIMELINE_S:
            ticks = busy_ticks(stat_fd)
            if ticks is not None:
                cores = round((ticks - last_ticks) / TICK / (now - last_at))
                timeline += str(min(cores, 9))
                last_ticks, last_at = ticks, now
        time.sleep(SAMPLE_S)
    wall = time.monotonic() - start
    child.returncode = 0  # reaped above; keeps Popen from waiting again
    os.close(status_fd)
    os.close(stat_fd)
    cpu = usage.ru_utime + usage.ru_stime
    print("%.3f %.3f %d %d %s" % (wall, cpu, usage.ru_maxrss, anon_peak, timeline or "-"))
    status = os.waitstatus_to_exitcode(code)
    sys.exit(status if status >= 0 else 128 - status)


main()
