#!/usr/bin/python3
"""Frame rate and CPU of pictyr-fit playing an animation in a terminal (tmux), by hand:

    bench/fit_animation.py BUILD_DIR [SECONDS]

Makes a 300-frame animated GIF89a of 320x240 at 10 frames a second (a bar moving over a
gradient, every frame different) and an animated WebP of the same, plays each for SECONDS
(default 10) at 80x24 and at 200x60, and prints the frames shown a second (from the status
line's "frame N of M" at the start and the end) and the CPU time of pictyr-fit and its
children over the wall time (bash's `time`)."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image


def make(path, frames=300):
    base = Image.new("RGB", (320, 240))
    base.putdata([(x * 255 // 319, y * 255 // 239, 128) for y in range(240) for x in range(320)])
    images = []
    for i in range(frames):
        im = base.copy()
        im.paste((255, 255, 255), ((i * 7) % 300, 0, (i * 7) % 300 + 20, 240))
        images.append(im)
    extra = {"quality": 50} if path.endswith(".webp") else {}
    images[0].save(path, save_all=True, append_images=images[1:], duration=100, loop=0,
                   **extra)


def frame_number(screen):
    m = re.search(r"frame (\d+) of (\d+)", screen)
    return int(m.group(1)) if m else None


def play(fit, picture, cols, rows, seconds, folder):
    sock = os.path.join(folder, f"tmux-{cols}x{rows}.sock")
    timing = os.path.join(folder, "timing")
    base = ["tmux", "-S", sock, "-f", "/dev/null"]
    command = f"TIMEFORMAT='%U %S %R'; {{ time '{fit}' '{picture}' 2> /dev/null; }} 2> '{timing}'"
    subprocess.run(base + ["new-session", "-d", "-x", str(cols), "-y", str(rows),
                           "bash", "--norc", "-c", command + f"; sleep 5"], check=True)
    try:
        screen = lambda: subprocess.run(base + ["capture-pane", "-p"], capture_output=True,
                                        text=True).stdout
        deadline = time.monotonic() + 30
        while frame_number(screen()) is None and time.monotonic() < deadline:
            time.sleep(0.05)
        first, start = frame_number(screen()), time.monotonic()
        time.sleep(seconds)
        last, end = frame_number(screen()), time.monotonic()
        subprocess.run(base + ["send-keys", "q"], check=True)
        deadline = time.monotonic() + 10
        while (not os.path.exists(timing) or not open(timing).read().strip()) and \
                time.monotonic() < deadline:
            time.sleep(0.05)
        user, system, real = (float(v) for v in open(timing).read().split()[-3:])
        os.remove(timing)
        return (last - first) / (end - start), (user + system) / real
    finally:
        subprocess.run(base + ["kill-server"], capture_output=True)


def main():
    build = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 10
    fit = os.path.join(build, "pictyr-fit")
    folder = tempfile.mkdtemp(prefix="fit-animation.")
    try:
        for ext in ("gif", "webp"):
            picture = os.path.join(folder, f"bar.{ext}")
            make(picture)
            for cols, rows in ((80, 24), (200, 60)):
                fps, cpu = play(fit, picture, cols, rows, seconds, folder)
                print(f"{ext:4} {cols}x{rows}: {fps:5.2f} frames a second, CPU {100 * cpu:5.1f}%"
                      " of one core (pictyr-fit, its worker and every pictyr)")
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
