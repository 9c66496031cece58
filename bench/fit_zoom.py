#!/usr/bin/python3
"""Key to new frame of pictyr-fit's photo zoom in a terminal (tmux), by hand:

    bench/fit_zoom.py BUILD_DIR [ROUNDS]

Makes a 12-megapixel JPEG (4000x3000, smooth colour patches, quality 92), opens it at
80x24 and, ROUNDS times (default 3), presses z, z, Right, z, Down, z, z, z, Left, Z,
printing for each key the milliseconds from sending it to a changed screen (tmux's
capture polled; its own few ms included) and the status line's scale."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from PIL import Image

kKeys = ["z", "z", "Right", "z", "Down", "z", "z", "z", "Left", "Z"]


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    folder = tempfile.mkdtemp(prefix="fit-zoom.")
    try:
        photo = os.path.join(folder, "photo.jpg")
        Image.effect_noise((400, 300), 100).convert("RGB").resize(
            (4000, 3000), Image.BICUBIC).save(photo, quality=92)
        tmux = ["tmux", "-S", os.path.join(folder, "tmux.sock"), "-f", "/dev/null"]

        def run(*args):
            return subprocess.run(tmux + list(args), capture_output=True, text=True,
                                  timeout=30).stdout

        def status():
            return next((l for l in run("capture-pane", "-p").split("\n") if "h: keys" in l), "")

        run("new-session", "-d", "-x", "80", "-y", "24", "-c", folder,
            f"'{build}/pictyr-fit' photo.jpg")
        run("set", "-g", "status", "off")
        deadline = time.monotonic() + 30
        while "zoom 1:" not in status() and time.monotonic() < deadline:
            time.sleep(0.01)
        for _ in range(rounds):
            for key in kKeys:
                before = run("capture-pane", "-p")
                start = time.monotonic()
                run("send-keys", key)
                while time.monotonic() - start < 10:
                    screen = run("capture-pane", "-p")
                    if screen != before and "zoom 1:" in screen:
                        break
                ms = 1000 * (time.monotonic() - start)
                scale = status().split("|")[2].strip()
                print(f"{key:6s} {ms:6.1f} ms  {scale}")
        run("kill-server")
    finally:
        shutil.rmtree(folder, True)


if __name__ == "__main__":
    main()
