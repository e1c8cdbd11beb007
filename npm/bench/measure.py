#!/usr/bin/env python3
"""The npm package's command against the Linux build: CPU time (user and
system, the process and all it waited for) of -d on bench/run.py's scripts,
the two run in turn, pairs of runs.

    python3 npm/bench/measure.py --tool build/default/rivoreriruru \\
        --npx build/default/tests/rivoreriruru-npx --make-script build/default/bench/make_script \\
        [--only structured-64] [--runs 5] [--stdout devnull|file]

--npx is a command that runs `npx rivoreriruru` from the installed package
(the npm preset writes build/default/tests/rivoreriruru-npx). Standard
output goes to /dev/null, as bench/run.py sends it (the tool then makes no
percentages), or with --stdout file to a file, which takes every one.
Prints each pair and the medians, and checks that both wrote the same
source file."""
import argparse
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
# The Linux build's benchmark (bench/run.py) makes the scripts and times the runs.
sys.path.insert(0, os.path.join(HERE, "..", "..", "bench"))
import run as bench  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--npx", required=True)
    parser.add_argument("--make-script", required=True)
    parser.add_argument("--only", default="structured-64")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--stdout", choices=("devnull", "file"), default="devnull")
    args = parser.parse_args()
    tools = {"linux": os.path.realpath(args.tool), "npx": os.path.realpath(args.npx)}
    with tempfile.TemporaryDirectory() as workdir:
        for name in args.only.split(","):
            script = bench.make(os.path.realpath(args.make_script), workdir, name)
            printed = script + ".stdout" if args.stdout == "file" else None
            sources = {}
            for which, tool in tools.items():  # warms the page cache, and the outputs to compare
                bench.run([tool, "-d", os.path.basename(script)], printed, cwd=workdir)
                sources[which] = bench.digest(script + "s")
            if sources["linux"] != sources["npx"]:
                sys.exit(f"{name}: the two wrote different source files")
            cpu = {which: [] for which in tools}
            print(f"{bench.label(name)}, -d, standard output to {args.stdout}: CPU seconds (user+sys)")
            for i in range(args.runs):
                for which, tool in tools.items():
                    cpu[which].append(bench.run([tool, "-d", os.path.basename(script)], printed, cwd=workdir)[2])
                print(f"  pair {i + 1}: linux {cpu['linux'][-1]:.2f}  npx {cpu['npx'][-1]:.2f}")
            linux, npx = statistics.median(cpu["linux"]), statistics.median(cpu["npx"])
            print(f"  medians: linux {linux:.2f}  npx {npx:.2f}  ({npx / linux:.2f} times)")


if __name__ == "__main__":
    main()
