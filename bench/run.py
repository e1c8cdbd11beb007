#!/usr/bin/env python3
"""Times rivoreriruru on large generated scripts, as whole processes.

For each workload (code section MiB / value-table entries) it generates a
seeded script with make_script, then times, over several alternating runs:

  -d with standard output to /dev/null, and `cp` of the .bs it wrote (the
     floor for writing that many bytes), each overwriting its previous output;
  the same with every output removed first (freshly created files);
  -d with standard output to a file (which then holds every percentage);
  -e.

It prints medians: wall time, input and output MiB/s, peak resident memory,
and the ratio of the -d time to the cp time. It checks that every run wrote
the same bytes.

Usage: bench/run.py [--build build/default] [--runs 7] [--dir DIR] [--quick]
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

WORKLOADS = [(1, 20000), (16, 50000), (64, 50000)]
SEED = 7


def run(argv, stdout_path=None):
    """Runs argv; returns (seconds, peak RSS in KiB)."""
    out = open(stdout_path or os.devnull, "wb")
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=out, stdin=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    out.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv} failed with status {proc.returncode}")
    return elapsed, usage.ru_maxrss


def digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def remove(*paths):
    for path in paths:
        if os.path.exists(path):
            os.remove(path)


def bench(tool, make_script, workdir, mib, entries, runs):
    script = os.path.join(workdir, f"w{mib}.b")
    source, table = script + "s", script + "t"
    copy, progress = script + ".copy", script + ".stdout"
    subprocess.run([make_script, script, str(mib), str(entries), str(SEED)], check=True)
    size = os.path.getsize(script)

    # Warm the page cache and make the outputs that the repeated runs overwrite.
    run([tool, "-d", script])
    shutil.copyfile(source, copy)
    expected = digest(source)

    t = {k: [] for k in ("d", "cp", "d_new", "cp_new", "d_file", "e")}
    rss = {"d": 0, "e": 0}
    for _ in range(runs):
        seconds, peak = run([tool, "-d", script])
        t["d"].append(seconds)
        rss["d"] = max(rss["d"], peak)
        t["cp"].append(run(["cp", source, copy])[0])

        remove(source, copy)
        t["d_new"].append(run([tool, "-d", script])[0])
        t["cp_new"].append(run(["cp", source, copy])[0])

        t["d_file"].append(run([tool, "-d", script], progress)[0])
        seconds, peak = run([tool, "-e", script])
        t["e"].append(seconds)
        rss["e"] = max(rss["e"], peak)
        if digest(source) != expected:
            sys.exit(f"{script}: the runs wrote different source files")

    med = {k: statistics.median(v) for k, v in t.items()}
    out_size = os.path.getsize(source)
    progress_size = os.path.getsize(progress)
    remove(script, source, table, copy, progress)
    return {
        "workload": f"{mib} MiB / {entries:,}",
        "in_mib": size / 2**20,
        "out_mib": out_size / 2**20,
        "progress_mib": progress_size / 2**20,
        "med": med,
        "rss_mib": {k: v / 1024 for k, v in rss.items()},
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/default", help="the CMake build directory")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", help="where to put the scripts (default: a temporary directory)")
    parser.add_argument("--quick", action="store_true", help="only the 1 and 16 MiB workloads, 3 runs")
    args = parser.parse_args()

    tool = os.path.abspath(os.path.join(args.build, "rivoreriruru"))
    make_script = os.path.abspath(os.path.join(args.build, "bench", "make_script"))
    for path in (tool, make_script):
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build first (cmake --preset default && cmake --build --preset default)")
    workloads = WORKLOADS[:2] if args.quick else WORKLOADS
    runs = 3 if args.quick else args.runs

    workdir = args.dir or tempfile.mkdtemp(prefix="rivo-bench-")
    os.makedirs(workdir, exist_ok=True)
    results = [bench(tool, make_script, workdir, mib, entries, runs) for mib, entries in workloads]
    if not args.dir:
        shutil.rmtree(workdir)

    print(f"medians of {runs} runs; -d and cp alternate, each overwriting its output of the previous run\n")
    print("| workload | input MiB | .bs MiB | -d to /dev/null | in MiB/s | out MiB/s | cp of .bs | ratio "
          "| ratio, new files | -d to a file | ratio | -e | peak RSS -d | peak RSS -e |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in results:
        m = r["med"]
        print(f"| {r['workload']} | {r['in_mib']:.1f} | {r['out_mib']:.1f} | {m['d']:.3f} s "
              f"| {r['in_mib'] / m['d']:.0f} | {r['out_mib'] / m['d']:.0f} | {m['cp']:.3f} s "
              f"| {m['d'] / m['cp']:.2f} | {m['d_new'] / m['cp_new']:.2f} "
              f"| {m['d_file']:.3f} s | {m['d_file'] / m['cp']:.2f} | {m['e']:.3f} s "
              f"| {r['rss_mib']['d']:.0f} MiB | {r['rss_mib']['e']:.0f} MiB |")
    by_size = {r["workload"].split()[0]: r["med"]["d"] for r in results}
    if "16" in by_size and "64" in by_size:
        print(f"\n64 MiB takes {by_size['64'] / by_size['16']:.2f} times as long as 16 MiB (-d to /dev/null).")
    print("-d to a file also writes the percentages: "
          + ", ".join(f"{r['progress_mib']:.0f} MiB for {r['workload'].split(' /')[0]}" for r in results) + ".")


if __name__ == "__main__":
    main()
