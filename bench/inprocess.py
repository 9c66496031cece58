#!/usr/bin/env python3
"""In-process timing of two or more builds of pictyr-bench, taken in turns.

    bench/inprocess.py OLD/pictyr-bench NEW/pictyr-bench [MORE...] [-f FILTER]
    (environment: ROUNDS=21, SEED=1, MIN_TIME=0.2)

Each of ROUNDS rounds runs every program once, in an order drawn at random for the
round, each timing once every benchmark that FILTER (a --benchmark_filter regular
expression, default Decode/.*/fast) selects. So a change in the machine's load falls
on all the trees alike, which one program's own repetitions cannot give for two trees.
Prints per benchmark and program the median and the lowest real time and, against the
first program, the ratio of the medians, the ratio of the lowest times (the runs least
disturbed by other work), and the median, lowest and highest of the rounds' own ratios.
"""
import json
import os
import random
import statistics
import subprocess
import sys


def run(program, pattern):
    out = subprocess.run(
        [program, f"--benchmark_filter={pattern}", "--benchmark_repetitions=1",
         "--benchmark_report_aggregates_only=false",
         f"--benchmark_min_time={os.environ.get('MIN_TIME', '0.2')}",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            times[b["name"]] = b["real_time"] * scale
    return times


def main():
    args = sys.argv[1:]
    pattern = "Decode/.*/fast"
    if "-f" in args:
        i = args.index("-f")
        pattern = args[i + 1]
        del args[i:i + 2]
    if len(args) < 2:
        sys.exit(__doc__)
    rounds = int(os.environ.get("ROUNDS", "21"))
    rng = random.Random(int(os.environ.get("SEED", "1")))
    times = [{} for _ in args]
    for _ in range(rounds):
        order = list(range(len(args)))
        rng.shuffle(order)
        for i in order:
            for name, ms in run(args[i], pattern).items():
                times[i].setdefault(name, []).append(ms)
    print(f"in process, {rounds} rounds, the programs in a random order each round; ms;"
          " ratios to the first program")
    print(f"{'benchmark':30} {'program':28} {'median':>8} {'min':>8} {'ratio':>6} {'r-min':>6} "
          f"{'rounds':>6} {'lowest':>6} {'highest':>7}")
    for name, first in times[0].items():
        for i, program in enumerate(args):
            mine = times[i].get(name)
            if not mine:
                continue
            each = [m / f for m, f in zip(mine, first)]
            label = program if len(program) <= 28 else "..." + program[-25:]
            print(f"{name:30} {label:28} {statistics.median(mine):8.3f} {min(mine):8.3f} "
                  f"{statistics.median(mine) / statistics.median(first):6.3f} "
                  f"{min(mine) / min(first):6.3f} "
                  f"{statistics.median(each):6.3f} {min(each):6.3f} {max(each):7.3f}")


if __name__ == "__main__":
    main()
