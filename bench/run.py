#!/usr/bin/env python3
"""Times rivoreriruru on large generated scripts, as whole processes.

Workloads, each a seeded script from make_script (code section MiB / value-
table entries): the token soup (tokens in random order) and the structured
layout (as a compiler would emit it), each at 1, 16 and 64 MiB:

  soup-1, soup-16, soup-64, structured-1, structured-16, structured-64

For each workload it times, over several runs, each pair in turn:

  -d with standard output to /dev/null, and `cp` of the .bs it wrote (the
     floor for writing that many bytes), each overwriting its previous output;
  the same with every output removed first (freshly created files);
  -d with standard output to a file (which then holds every percentage);
  -e, and `cat` of the input to /dev/null (the floor for reading it).

It prints medians: wall time, input and output MiB/s, peak resident memory,
the ratio of -d to cp and of -e to cat. It checks that every run wrote the
same bytes.

With --against OTHER it times instead -d of this build and of another build
of the tool in turn (OTHER: its program, or its build directory; for example
one of an earlier commit), rewriting the output of the run before and writing
a new one, and prints the medians of wall time and of user+system CPU time,
the measure to compare builds by on a shared machine: what a change costs, on
the same files in the same minutes.

With --memory it runs -d on three large scripts (64 MiB of code with 50,000
entries; 4 MiB of code with 10 million entries; 25 million entries of 6
bytes) and prints CPU and wall time and peak resident memory against the
bound of 4 times the input plus 64 MiB; with --crafted, -d on 200,000
entries whose keys a hash of a fixed factor would crowd into one run of
slots, against as many random keys.

With --wine it times instead the Windows program (build/mingw/rivoreriruru.exe)
under Wine against the Linux build, in turn, -d on the same file with standard
output to /dev/null, each overwriting the other's output; it checks that both
wrote the same bytes. Wine runs in a prefix of its own, whose server is
started before the first run and stopped after the last.

Usage: bench/run.py [--build build/default] [--runs 7] [--dir DIR] [--quick]
                    [--only soup-64,structured-64] [--wine [--exe EXE]]
                    [--against OTHER] [--memory] [--crafted]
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

SEED = 7
# name: (layout, code MiB, table entries)
WORKLOADS = {
    f"{layout}-{mib}": (layout, mib, entries)
    for layout in ("soup", "structured")
    for mib, entries in ((1, 20000), (16, 50000), (64, 50000))
}
QUICK = [name for name in WORKLOADS if not name.endswith("-64")]
HERE = os.path.dirname(os.path.abspath(__file__))


def run(argv, stdout_path=None, cwd=None, env=None):
    """Runs argv; returns (seconds, peak RSS in KiB, user+system CPU seconds).

    The disk first catches up with what the runs before wrote: a file that
    is overwritten while the kernel is still writing it back, or before its
    blocks are allocated, costs a different time to replace, and -d and cp
    should each pay the same for it."""
    os.sync()
    out = open(stdout_path or os.devnull, "wb")
    start = time.perf_counter()
    proc = subprocess.Popen(argv, stdout=out, stdin=subprocess.DEVNULL, cwd=cwd, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    out.close()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"{argv} failed with status {proc.returncode}")
    return elapsed, usage.ru_maxrss, usage.ru_utime + usage.ru_stime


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


def make(make_script, workdir, name):
    layout, mib, entries = WORKLOADS[name]
    script = os.path.join(workdir, name + ".b")
    subprocess.run([make_script, script, str(mib), str(entries), str(SEED), layout], check=True)
    return script


def label(name):
    layout, mib, entries = WORKLOADS[name]
    return f"{layout} {mib} MiB / {entries:,}"


def bench(tool, script, runs):
    source, table = script + "s", script + "t"
    copy, progress = script + ".copy", script + ".stdout"

    # Warm the page cache and make the outputs that the repeated runs overwrite.
    run([tool, "-d", script])
    run([tool, "-e", script])
    shutil.copyfile(source, copy)
    expected = digest(source), digest(table)

    t = {k: [] for k in ("d", "cp", "d_new", "cp_new", "d_file", "e", "cat")}
    rss = {"d": 0, "e": 0}
    for _ in range(runs):
        seconds, peak, _ = run([tool, "-d", script])
        t["d"].append(seconds)
        rss["d"] = max(rss["d"], peak)
        t["cp"].append(run(["cp", source, copy])[0])

        remove(source, copy)
        t["d_new"].append(run([tool, "-d", script])[0])
        t["cp_new"].append(run(["cp", source, copy])[0])

        t["d_file"].append(run([tool, "-d", script], progress)[0])

        seconds, peak, _ = run([tool, "-e", script])
        t["e"].append(seconds)
        rss["e"] = max(rss["e"], peak)
        t["cat"].append(run(["cat", script])[0])
        if (digest(source), digest(table)) != expected:
            sys.exit(f"{script}: the runs wrote different files")

    result = {
        "in_mib": os.path.getsize(script) / 2**20,
        "out_mib": os.path.getsize(source) / 2**20,
        "progress_mib": os.path.getsize(progress) / 2**20,
        "med": {k: statistics.median(v) for k, v in t.items()},
        "rss_mib": {k: v / 1024 for k, v in rss.items()},
    }
    remove(source, table, copy, progress)
    return result


def print_table(names, results, runs):
    print(f"medians of {runs} runs; each pair timed in turn (-d and cp each overwriting its output "
          "of the previous run; -e and cat of the input to /dev/null)\n")
    print("| workload | input MiB | .bs MiB | -d to /dev/null | in MiB/s | out MiB/s | cp of .bs | ratio "
          "| ratio, new files | -d to a file | ratio | -e | cat of input | ratio | peak RSS -d | peak RSS -e |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for name in names:
        r = results[name]
        m = r["med"]
        print(f"| {label(name)} | {r['in_mib']:.1f} | {r['out_mib']:.1f} | {m['d']:.3f} s "
              f"| {r['in_mib'] / m['d']:.0f} | {r['out_mib'] / m['d']:.0f} | {m['cp']:.3f} s "
              f"| {m['d'] / m['cp']:.2f} | {m['d_new'] / m['cp_new']:.2f} "
              f"| {m['d_file']:.3f} s | {m['d_file'] / m['cp']:.2f} "
              f"| {m['e']:.3f} s | {m['cat']:.3f} s | {m['e'] / m['cat']:.2f} "
              f"| {r['rss_mib']['d']:.0f} MiB | {r['rss_mib']['e']:.0f} MiB |")
    print()
    for layout in ("soup", "structured"):
        small, large = results.get(f"{layout}-16"), results.get(f"{layout}-64")
        if small and large:
            print(f"{layout}: 64 MiB takes {large['med']['d'] / small['med']['d']:.2f} times as long as "
                  "16 MiB (-d to /dev/null).")
    print("-d to a file also writes the percentages: "
          + ", ".join(f"{results[n]['progress_mib']:.0f} MiB for {n}" for n in names) + ".")


def bench_against(tool, other, script, runs):
    """-d of both builds in turn: each rewriting the source file of the run
    before, then each writing it anew; both must write the same bytes."""
    source = script + "s"
    run([other, "-d", script])
    expected = digest(source)
    run([tool, "-d", script])
    if digest(source) != expected:
        sys.exit(f"{script}: the two builds wrote different source files")
    t = {k: [] for k in ("this", "other", "this_new", "other_new")}
    cpu = {k: [] for k in t}
    for _ in range(runs):
        for key, build in (("this", tool), ("other", other)):
            seconds, _, used = run([build, "-d", script])
            t[key].append(seconds)
            cpu[key].append(used)
        for key, build in (("this_new", tool), ("other_new", other)):
            remove(source)
            seconds, _, used = run([build, "-d", script])
            t[key].append(seconds)
            cpu[key].append(used)
    if digest(source) != expected:
        sys.exit(f"{script}: the two builds wrote different source files")
    remove(source)
    return {"wall": {k: statistics.median(v) for k, v in t.items()},
            "cpu": {k: statistics.median(v) for k, v in cpu.items()}}


def against_main(tool, other, make_script, names, runs, workdir):
    if not os.path.exists(other):
        sys.exit(f"{other} is missing")
    results = {}
    for name in names:
        script = make(make_script, workdir, name)
        results[name] = bench_against(tool, other, script, runs)
        remove(script)
    print(f"medians of {runs} runs; -d of each build in turn on the same file, standard output to /dev/null, "
          "rewriting its output of the run before, then writing it anew; wall time, and user+system CPU time\n")
    print(f"this build: {tool}\nother build: {other}\n")
    print("| workload | output | this build | other build | ratio | CPU, this | CPU, other |")
    print("|---|---|---|---|---|---|---|")
    for name in names:
        w, c = results[name]["wall"], results[name]["cpu"]
        for what, suffix in (("rewritten", ""), ("new", "_new")):
            print(f"| {label(name)} | {what} | {w['this' + suffix]:.3f} s | {w['other' + suffix]:.3f} s "
                  f"| {w['this' + suffix] / w['other' + suffix]:.2f} | {c['this' + suffix]:.3f} s "
                  f"| {c['other' + suffix]:.3f} s |")


def wine_env(prefix):
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env


def bench_wine(tool, exe, env, script, runs):
    """-d of the Linux build and of the exe under Wine in turn, on the same
    file, both run from its directory with standard output to /dev/null."""
    workdir, name = os.path.split(script)
    source = script + "s"
    linux = [tool, "-d", name]
    windows = ["wine", exe, "-d", name]

    # Warm the page cache (and Wine's own files); both must write the same bytes.
    run(linux, cwd=workdir)
    expected = digest(source)
    run(windows, cwd=workdir, env=env)
    if digest(source) != expected:
        sys.exit(f"{script}: the Windows program wrote a different source file")

    t = {"linux": [], "wine": []}
    for _ in range(runs):
        t["linux"].append(run(linux, cwd=workdir)[0])
        t["wine"].append(run(windows, cwd=workdir, env=env)[0])
    if digest(source) != expected:
        sys.exit(f"{script}: the Windows program wrote a different source file")
    remove(source)
    return {k: statistics.median(v) for k, v in t.items()}


def wine_main(args, tool, make_script, names, runs, workdir):
    exe = os.path.abspath(args.exe)
    if shutil.which("wine") is None or not os.path.exists(exe):
        sys.exit(f"--wine needs wine and {exe} (cmake --workflow --preset mingw)")
    prefix = os.path.abspath(args.wine_prefix or os.path.join(os.path.dirname(exe), "bench-wine-prefix"))
    wine_sh = os.path.join(HERE, "..", "tests", "wine.sh")
    subprocess.run(["bash", wine_sh, prefix, "start", exe], check=True)
    try:
        results = {}
        for name in names:
            script = make(make_script, workdir, name)
            results[name] = bench_wine(tool, exe, wine_env(prefix), script, runs)
            remove(script)
    finally:
        subprocess.run(["bash", wine_sh, prefix, "stop"], check=True)

    print(f"medians of {runs} runs; -d of each build in turn on the same file, standard output to "
          "/dev/null, each overwriting the other's output\n")
    print("| workload | Linux -d | Windows -d under Wine | ratio |")
    print("|---|---|---|---|")
    for name in names:
        m = results[name]
        print(f"| {label(name)} | {m['linux']:.3f} s | {m['wine']:.3f} s | {m['wine'] / m['linux']:.2f} |")


# ---- Name lookups on any table: memory, crafted keys

# name: (make_script arguments after the output, what it is)
MEMORY_CASES = {
    "structured-64": (["64", "50000", str(SEED), "structured"], "64 MiB of code, 50,000 entries"),
    "entries-10m": (["4", "10000000", str(SEED), "soup", "--keys=spread"], "4 MiB of code, 10 million entries"),
    "short-25m": (["4", "25000000", str(SEED), "soup", "--keys=spread", "--name-letters=0-0"],
                  "4 MiB of code, 25 million entries of 6 bytes"),
}


def memory_main(tool, make_script, runs, workdir):
    rows = []
    for name, (args, what) in MEMORY_CASES.items():
        script = os.path.join(workdir, name + ".b")
        subprocess.run([make_script, script] + args, check=True)
        size = os.path.getsize(script)
        samples = [run([tool, "-d", script]) for _ in range(runs)]  # (wall, peak RSS, CPU)
        cpu = statistics.median(s[2] for s in samples)
        wall = statistics.median(s[0] for s in samples)
        peak = max(s[1] for s in samples) / 1024
        bound = 4 * size / 2**20 + 64
        rows.append((what, size / 2**20, cpu, wall, peak, bound))
        remove(script, script + "s")
    print(f"medians of {runs} runs of -d, standard output to /dev/null; the bound is 4 times the input plus 64 MiB\n")
    print("| script | input MiB | CPU | wall | peak RSS | bound | peak / input |")
    print("|---|---|---|---|---|---|---|")
    for what, mib, cpu, wall, peak, bound in rows:
        mark = "" if peak <= bound else " (over)"
        print(f"| {what} | {mib:.0f} | {cpu:.2f} s | {wall:.2f} s | {peak:.0f} MiB{mark} | {bound:.0f} MiB "
              f"| {peak / mib:.2f} |")


# Keys that hashes of these factors would put in one run of slots: the
# index's fixed factor before its hash was drawn at each run, and others.
CRAFTED_FACTORS = ["0x9E3779B1", "0x85EBCA77", "1"]


def crafted_main(tool, make_script, runs, workdir):
    rows = []
    for keys in ["random"] + [f"crafted:{factor}" for factor in CRAFTED_FACTORS]:
        script = os.path.join(workdir, "crafted.b")
        subprocess.run([make_script, script, "1", "200000", str(SEED), "soup", f"--keys={keys}"], check=True)
        samples = [run([tool, "-d", script]) for _ in range(runs)]  # (wall, peak RSS, CPU)
        rows.append((keys, statistics.median(s[2] for s in samples), max(s[1] for s in samples) / 1024))
        remove(script, script + "s")
    print(f"medians of {runs} runs of -d on 1 MiB of code with 200,000 entries, by how the keys were chosen\n")
    print("| keys | CPU | peak RSS |")
    print("|---|---|---|")
    for keys, cpu, peak in rows:
        print(f"| {keys} | {cpu:.3f} s | {peak:.0f} MiB |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/default", help="the CMake build directory")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--dir", help="where to put the scripts (default: a temporary directory)")
    parser.add_argument("--quick", action="store_true", help="only the 1 and 16 MiB workloads, 3 runs")
    parser.add_argument("--only", action="append", metavar="NAMES",
                        help="comma-separated workloads to run: " + ", ".join(WORKLOADS))
    parser.add_argument("--wine", action="store_true",
                        help="time the Windows program under Wine against the Linux build instead")
    parser.add_argument("--exe", default="build/mingw/rivoreriruru.exe", help="the Windows program, for --wine")
    parser.add_argument("--against", metavar="OTHER",
                        help="time -d of this build against another build of the tool (its program or build directory) instead")
    parser.add_argument("--wine-prefix", help="the Wine prefix for --wine (default: bench-wine-prefix beside the exe)")
    parser.add_argument("--memory", action="store_true", help="time and peak memory of -d on three large scripts")
    parser.add_argument("--crafted", action="store_true", help="-d on crafted keys against random ones")
    args = parser.parse_args()

    tool = os.path.abspath(os.path.join(args.build, "rivoreriruru"))
    make_script = os.path.abspath(os.path.join(args.build, "bench", "make_script"))
    for path in (tool, make_script):
        if not os.path.exists(path):
            sys.exit(f"{path} is missing: build first (cmake --preset default && cmake --build --preset default)")
    if args.only:
        names = [n for group in args.only for n in group.split(",") if n]
        unknown = [n for n in names if n not in WORKLOADS]
        if unknown:
            sys.exit(f"no workload {', '.join(unknown)}; the workloads: {', '.join(WORKLOADS)}")
    else:
        names = QUICK if args.quick else list(WORKLOADS)
    runs = 3 if args.quick else args.runs

    workdir = args.dir or tempfile.mkdtemp(prefix="rivo-bench-")
    os.makedirs(workdir, exist_ok=True)
    try:
        if args.wine:
            wine_main(args, tool, make_script, names, runs, workdir)
            return
        if args.against:
            other = os.path.abspath(args.against)
            if os.path.isdir(other):
                other = os.path.join(other, "rivoreriruru")
            against_main(tool, other, make_script, names, runs, workdir)
            return
        if args.memory:
            memory_main(tool, make_script, 3 if args.quick else args.runs, workdir)
            return
        if args.crafted:
            crafted_main(tool, make_script, 3 if args.quick else args.runs, workdir)
            return
        results = {}
        for name in names:
            script = make(make_script, workdir, name)
            results[name] = bench(tool, script, runs)
            remove(script)
        print_table(names, results, runs)
    finally:
        if not args.dir:
            shutil.rmtree(workdir)


if __name__ == "__main__":
    main()
