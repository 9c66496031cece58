#!/usr/bin/env python3
"""In-process timing of two builds of pictyr-bench, taken in turns.

    bench/inprocess.py OLD/pictyr-bench NEW/pictyr-bench [FILTER]   (ROUNDS=21, SEED=1)

Each of ROUNDS rounds runs both programs once, in an order drawn at random for the
round, each timing every benchmark that FILTER (a --benchmark_filter regular
expression, default Decode/.*/fast) selects once. So a change in the machine's load
falls on both trees alike, which one program's own repetitions cannot give for two
trees. Prints per benchmark the median real time of each and NEW over OLD, the ratio
of the medians, with the lowest and highest ratio of a round beside it.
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
         "--benchmark_report_aggregates_only=false", "--benchmark_min_time=0.2",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True).stdout
    times = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            times[b["name"]] = b["real_time"] * scale
    return times


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    programs = {"old": sys.argv[1], "new": sys.argv[2]}
    pattern = sys.argv[3] if len(sys.argv) == 4 else "Decode/.*/fast"
    rounds = int(os.environ.get("ROUNDS", "21"))
    rng = random.Random(int(os.environ.get("SEED", "1")))
    times = {"old": {}, "new": {}}
    for _ in range(rounds):
        order = list(programs)
        rng.shuffle(order)
        for which in order:
            for name, ms in run(programs[which], pattern).items():
                times[which].setdefault(name, []).append(ms)
    print(f"in process, {rounds} rounds, the two programs in a random order each round; ms")
    print(f"{'benchmark':40} {'old':>9} {'new':>9} {'new/old':>8} {'lowest':>7} {'highest':>7}")
    for name, old in times["old"].items():
        new = times["new"].get(name)
        if not new:
            continue
        each = [n / o for n, o in zip(new, old)]
        print(f"{name:40} {statistics.median(old):9.3f} {statistics.median(new):9.3f} "
              f"{statistics.median(new) / statistics.median(old):8.3f} "
              f"{min(each):7.3f} {max(each):7.3f}")


if __name__ == "__main__":
    main()
