#!/usr/bin/env python3
"""Start-up benchmark of libshelfcore.so.

Builds a deployment tree (BASE/app/lib/libshelfcore.so) around a generated library database of
100,000 contents, their information rows, 3 tags each, 50 labels and 20 sales, then measures in
the same run:
  - shelfcore: the time of the host's load call (the library's start-up runs inside it: settings,
    the three databases, the schema step, every library table into memory) and the host
    process's peak memory;
  - sqlite3: the sqlite3 command-line program reading the same six tables to /dev/null, its wall
    time and peak memory.
Each is run several times, alternating; the medians are reported with the ratios.

usage: run_startup.py [--build DIR] [--contents N] [--runs N] [--keep]
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TABLES = ["library_contents", "library_contents_info", "library_contents_tag",
          "library_contents_sales", "library_label", "library_sales"]


def run_with_usage(argv, stdout):
    """Runs a program and waits for it with wait4, so that its own peak memory is read."""
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, dict(os.environ, LC_ALL="C"),
                         file_actions=[(os.POSIX_SPAWN_DUP2, stdout, 1)])
    _, status, usage = os.wait4(pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{argv[0]} failed with {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_maxrss


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(here, "..", "..", "build"))
    parser.add_argument("--contents", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--keep", action="store_true", help="keep the tree")
    args = parser.parse_args()

    build = os.path.abspath(args.build)
    library = os.path.join(build, "core", "libshelfcore.so")
    generator = os.path.join(build, "bench", "startup", "bench_startup_generate")
    host = os.path.join(build, "bench", "startup", "bench_startup_host")
    probe = os.path.join(build, "tests", "core", "core_startup_probe")
    sqlite3 = shutil.which("sqlite3")
    for path in (library, generator, host):
        if not os.path.exists(path):
            sys.exit(f"missing {path}: build the targets shelfcore, bench_startup_generate, "
                     f"bench_startup_host first")
    if sqlite3 is None:
        sys.exit("the sqlite3 program is missing (Debian package sqlite3)")

    base = tempfile.mkdtemp(prefix="shelfcore-bench-")
    try:
        lib_folder = os.path.join(base, "app", "lib")
        os.makedirs(lib_folder)
        os.makedirs(os.path.join(base, "contents"))
        deployed = os.path.join(lib_folder, "libshelfcore.so")
        shutil.copy(library, deployed)
        database = os.path.join(base, "contents", "contents")

        start = time.perf_counter()
        subprocess.run([generator, database, str(args.contents)], check=True,
                       env=dict(os.environ, LC_ALL="C"))
        print(f"generated {args.contents} contents in {time.perf_counter() - start:.1f} s")
        db_size = os.path.getsize(database)

        # The first load creates the configuration and identity databases; it is not measured.
        subprocess.run([host, deployed], check=True, stdout=subprocess.DEVNULL,
                       env=dict(os.environ, LC_ALL="C"))
        if os.path.exists(probe):
            shutil.copy(probe, os.path.join(lib_folder, "startup_probe"))
            out = subprocess.run([os.path.join(lib_folder, "startup_probe")], check=True,
                                 capture_output=True, text=True,
                                 env=dict(os.environ, LC_ALL="C")).stdout
            values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
            if values.get("ready") != "1" or values.get("contents") != str(args.contents):
                sys.exit(f"start-up did not load the library: {values}")

        query = "".join(f"SELECT * FROM {t};" for t in TABLES)
        devnull = os.open(os.devnull, os.O_WRONLY)
        pipe_r, pipe_w = os.pipe()
        ours_ms, ours_wall, ours_rss, ours_growth = [], [], [], []
        theirs_wall, theirs_rss = [], []
        for _ in range(args.runs):
            # shelfcore: the host reports its load time and peak memory on its output.
            wall, _ = run_with_usage([host, deployed], pipe_w)
            report = os.read(pipe_r, 4096).decode()
            values = dict(line.split("=", 1) for line in report.split())
            ours_ms.append(float(values["load_ms"]))
            ours_wall.append(wall * 1000)
            ours_rss.append(int(values["peak_after_kib"]))
            ours_growth.append(int(values["peak_after_kib"]) - int(values["peak_before_kib"]))
            # sqlite3 reading the same six tables to /dev/null.
            wall, rss = run_with_usage([sqlite3, "-readonly", database, query], devnull)
            theirs_wall.append(wall * 1000)
            theirs_rss.append(rss)
        os.close(devnull)
        os.close(pipe_r)
        os.close(pipe_w)

        med = statistics.median
        mib = 1024.0
        print(f"database file: {db_size / 1048576:.1f} MiB")
        print(f"shelfcore start-up (load call): {med(ours_ms):.0f} ms "
              f"(whole host process {med(ours_wall):.0f} ms)")
        print(f"sqlite3 read of the six tables: {med(theirs_wall):.0f} ms")
        print(f"  ratio start-up / sqlite3 read: {med(ours_ms) / med(theirs_wall):.2f} "
              f"(goal: at most 2)")
        print(f"shelfcore peak memory: {med(ours_rss) / mib:.1f} MiB "
              f"(of it {med(ours_growth) / mib:.1f} MiB during the load)")
        print(f"sqlite3 peak memory: {med(theirs_rss) / mib:.1f} MiB")
        print(f"  ratio peak memory / database size: {med(ours_rss) * 1024 / db_size:.2f} "
              f"(goal: under 3)")
    finally:
        if args.keep:
            print(f"tree kept at {base}")
        else:
            shutil.rmtree(base, ignore_errors=True)


if __name__ == "__main__":
    main()
