#!/usr/bin/env python3
"""Before and after, taking turns: whole pictyr processes of two trees, one run of each
binary a round in a random order, every run on the same core.

  bench/abtime.py [--runs N] [--cpu C] [--files DIR] --pair NAME OLD NEW [--pair ...] FILE:MODE...

FILE is a picture of bench/files (compare.sh writes them); MODE d decodes the copy
without its trailer, M runs max mode, P max mode into a pipe (`| cat > /dev/null`, both
on the one core). Prints per file and pair the median times and
the median of the rounds' NEW/OLD ratios. The cores of a shared machine differ (here by
up to 1.5 times, depending on what runs beside them), so all runs go to one core, and
the ratio is taken within each round before the median.
"""
import argparse
import os
import random
import statistics
import sys
import time


def run(argv, cpu, null):
    start = time.perf_counter()
    pid = os.fork()
    if pid == 0:
        try:
            os.sched_setaffinity(0, {cpu})
            os.dup2(null, 0)
            os.dup2(null, 1)
            os.execv(argv[0], argv)
        finally:
            os._exit(127)
    _, status = os.waitpid(pid, 0)
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed ({status})")
    return (time.perf_counter() - start) * 1e3


def Command(binary, args, mode):
    if mode != "P":
        return [binary] + args
    return ["/bin/sh", "-c", '"$0" "$1" M | cat > /dev/null', binary] + args


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=41)
    p.add_argument("--cpu", type=int, default=2)
    p.add_argument("--files", default=os.path.join(os.path.dirname(__file__), "..",
                                                   "build-bench", "bench", "files"))
    p.add_argument("--pair", nargs=3, action="append", metavar=("NAME", "OLD", "NEW"),
                   required=True)
    p.add_argument("cases", nargs="+", metavar="FILE:MODE")
    a = p.parse_args()
    null = os.open(os.devnull, os.O_RDWR)
    head = f"{'file':26s}" + "".join(
        f" | {n + ' old':>10s} {n + ' new':>10s} {'ratio':>6s}" for n, _, _ in a.pair)
    print(f"ms, medians of {a.runs} rounds on cpu {a.cpu}; ratio: median of the rounds' new/old")
    print(head)
    for case in a.cases:
        name, mode = case.split(":")
        path = os.path.join(a.files, name + ".gif")
        args = [path, "M"] if mode == "M" else \
            [os.path.join(a.files, name + ".decode.gif")] if mode == "d" else [path]
        # Each binary once a round, also when pairs share one (a pair's ratio takes
        # its two binaries' runs of the same round).
        bins = list(dict.fromkeys(b for _, old, new in a.pair for b in (old, new)))
        times = {b: [] for b in bins}
        for b in bins:
            run(Command(b, args, mode), a.cpu, null)  # warm-up
        for _ in range(a.runs):
            order = list(bins)
            random.shuffle(order)
            for b in order:
                times[b].append(run(Command(b, args, mode), a.cpu, null))
        line = f"{case:26s}"
        for _, old, new in a.pair:
            ratio = statistics.median(n / o for n, o in zip(times[new], times[old]))
            line += (f" | {statistics.median(times[old]):10.2f} "
                     f"{statistics.median(times[new]):10.2f} {ratio:6.3f}")
        print(line, flush=True)


if __name__ == "__main__":
    main()
