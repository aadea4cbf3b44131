#!/usr/bin/env python3
"""The organizing run at scale, run by hand: bytes written, time and peak
memory of `qovrim-cli organize --yes` on 30 small logs into one forum whose
archive already holds 44 MB, for this build and a peer build (another
checkout's binaries, for example main's) measured in the same run.

  python3 bench/run_organize_bench.py --new build/bin --old OTHER/build/bin \
      --work $TMPDIR/organize-bench [--logs 30] [--archive-mb 44] [--repeat 3]

Bytes written are the child's ru_oublock (512-byte blocks sent to the disk,
page-cache writes included on ext4) from os.wait4; the work folder must be
on a disk file system (tmpfs counts nothing). Each run starts from a fresh
copy of the tree, flushed with sync first.
"""
import argparse
import os
import shutil
import subprocess
import sys
import time


def make_tree(bindir, tree, logs, archive_mb):
    if os.path.isdir(tree):
        shutil.rmtree(tree)
    forum = os.path.join(tree, "FCOOK")
    os.makedirs(forum)
    sample = os.path.join(bindir, "qovrim-sample")
    for n in range(1, logs + 1):
        subprocess.run([sample, "log", "--messages", "40", "--room", str(n), "--seed", str(n),
                        "--out", os.path.join(forum, "ROOM%02d.TXT" % n)], check=True)
    big = os.path.join(tree, "OLD0601.LOG")
    subprocess.run([sample, "log", "--bytes", "%dM" % archive_mb, "--seed", "99", "--out", big], check=True)
    # Stored, so that the archive is as large as asked.
    subprocess.run([os.path.join(bindir, "qovrim-lha"), "-lh0", "a", os.path.join(forum, "FCOOK.LZH"), big],
                   check=True, stdout=subprocess.DEVNULL)
    os.remove(big)


def measure(bindir, tree, work):
    """One run in a child whose rusage we read with wait4."""
    run = os.path.join(work, "run")
    if os.path.isdir(run):
        shutil.rmtree(run)
    shutil.copytree(tree, run)
    os.sync()
    env = dict(os.environ, QOVRIM_LHA_LOCK=os.path.join(work, "lha.lock"))
    t0 = time.monotonic()
    pid = os.fork()
    if pid == 0:
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        os.dup2(devnull, 2)
        os.execve(os.path.join(bindir, "qovrim-cli"), ["qovrim-cli", "--dir", run, "organize", "--yes"], env)
    _, status, usage = os.wait4(pid, 0)
    wall = time.monotonic() - t0
    left = [n for n in os.listdir(os.path.join(run, "FCOOK")) if n.endswith(".TXT")]
    return {
        "status": os.waitstatus_to_exitcode(status),
        "written": usage.ru_oublock * 512,
        "maxrss_kb": usage.ru_maxrss,
        "wall": wall,
        "logs_left": len(left),
    }


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--new", required=True)
    ap.add_argument("--old", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--logs", type=int, default=30)
    ap.add_argument("--archive-mb", type=int, default=44)
    ap.add_argument("--repeat", type=int, default=3)
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    tree = os.path.join(a.work, "tree")
    make_tree(a.new, tree, a.logs, a.archive_mb)
    archive = os.path.getsize(os.path.join(tree, "FCOOK", "FCOOK.LZH"))
    logs = sum(os.path.getsize(os.path.join(tree, "FCOOK", n))
               for n in os.listdir(os.path.join(tree, "FCOOK")) if n.endswith(".TXT"))
    print("archive %.1f MB, %d logs of %.1f KB in all" % (archive / 1e6, a.logs, logs / 1e3))
    print("build\trun\tstatus\tlogs left\twritten\ttime\tpeak memory")
    for name, bindir in (("old", a.old), ("new", a.new)):
        for k in range(a.repeat):
            r = measure(bindir, tree, a.work)
            print("%s\t%d\t%d\t%d\t%.2f MB\t%.2f s\t%.1f MB" % (name, k + 1, r["status"], r["logs_left"],
                                                               r["written"] / 1e6, r["wall"], r["maxrss_kb"] / 1024))
            sys.stdout.flush()
    shutil.rmtree(os.path.join(a.work, "run"), ignore_errors=True)


if __name__ == "__main__":
    main()
