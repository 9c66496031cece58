#!/usr/bin/env python3
"""End-to-end tests of pictyr-fit: the installed script and the real pictyr beside it, run
on pictures that ImageMagick makes here, comparing exact output, statuses and files.

Usage: test_fit.py --build BUILD_DIR [--cmake CMAKE] [--bindir BINDIR] GROUP
GROUP is one of the classes below (Frame, Print, Gif, Errors, Cleanup, Capture,
Terminal, Script). Exits 77 (a skip) when a tool the group needs is missing.
"""

import math
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

kPrompt = "\nPictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: "
kEnd = "End of GIF session\n"
kRamp = ".,:;=+itIYVXRBMW"
kMaxRows = 1000  # the rows a frame may take when only a width is given
kMaxFileBytes = 256 << 20  # bound on any file a program under test writes
kMaxCpuSeconds = 60
kSkip = 77

BUILD = None
CMAKE = "cmake"
ROOT = None  # private folder of this run: the installed layout and the test pictures
BIN = None
TOOL = shutil.which("magick") or shutil.which("convert")


def bounded():
    resource.setrlimit(resource.RLIMIT_FSIZE, (kMaxFileBytes, kMaxFileBytes))
    resource.setrlimit(resource.RLIMIT_CPU, (kMaxCpuSeconds, kMaxCpuSeconds))


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def end_group(test, pgid):
    """Fails the test if anything of the process group outlived it, and ends it."""
    deadline = time.monotonic() + 2
    while group_alive(pgid) and time.monotonic() < deadline:
        time.sleep(0.02)
    if group_alive(pgid):
        os.killpg(pgid, signal.SIGKILL)
        test.fail("a process of the run was left behind")


def start(args, *, cwd, env, stdin=subprocess.PIPE):
    return subprocess.Popen(args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            cwd=cwd, env=env, start_new_session=True, preexec_fn=bounded)


def run(test, args, *, cwd, env, stdin=b"", timeout=60):
    """Runs a program in its own process group, bounded; returns (status, stdout, stderr)."""
    p = start(args, cwd=cwd, env=env)
    try:
        out, err = p.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        test.fail(f"{args} timed out")
    finally:
        end_group(test, p.pid)
    return p.returncode, out.decode("latin-1"), err.decode("latin-1")


def make_picture(name, *tool_args):
    """Makes ROOT/pictures/NAME with ImageMagick (once per run) and returns its path."""
    path = os.path.join(ROOT, "pictures", name)
    if not os.path.exists(path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        subprocess.run([TOOL, *tool_args, path], check=True, timeout=60,
                       start_new_session=True, preexec_fn=bounded)
    return path


def halves(width, height):
    """Left half black, right half white."""
    return make_picture(f"halves-{width}x{height}.png", "-size", f"{width // 2}x{height}",
                        "xc:black", "xc:white", "+append", "+repage")


def portrait():
    """480 by 640, top half white, bottom half black."""
    return make_picture("portrait-480x640.png", "-size", "480x320", "xc:white", "xc:black",
                        "-append", "+repage")


def animation():
    """Two frames of GIF89a: white, then black."""
    return make_picture("anim.gif", "-size", "40x30", "-delay", "20", "xc:white", "xc:black",
                        "-loop", "0")


def see_through():
    """A PNG with transparent parts and a comment, the two things that bring GIF extensions."""
    return make_picture("clear.png", "-size", "60x40", "xc:none", "-fill", "white", "-draw",
                        "rectangle 30,0 59,39", "-set", "comment", "made by the tests")


def turned_jpeg():
    """The 64 by 32 halves as a JPEG whose orientation tag (6) says: turn a quarter
    clockwise to show it, so that it shows 32 by 64, black above and white below."""
    path = os.path.join(ROOT, "pictures", "turned.jpg")
    if not os.path.exists(path):
        plain = make_picture("halves.jpg", halves(64, 32), "-quality", "95")
        with open(plain, "rb") as f:
            data = f.read()
        # Exif header, then TIFF little-endian: first IFD at 8 holding one entry,
        # tag 0x0112 (orientation), type 3 (SHORT), count 1, value 6; no next IFD.
        exif = (b"Exif\0\0" + b"II*\0" + (8).to_bytes(4, "little") + (1).to_bytes(2, "little")
                + bytes.fromhex("1201 0300 01000000 0600 0000") + (0).to_bytes(4, "little"))
        app1 = b"\xff\xe1" + (len(exif) + 2).to_bytes(2, "big") + exif
        with open(path, "wb") as f:
            f.write(data[:2] + app1 + data[2:])  # right after the start-of-image marker
    return path


def expected_frame(pw, ph, cols, rows, printing):
    """The frame (columns, rows) for a picture of pw by ph on a cols by rows terminal
    (rows None: free), worked out with real numbers: one column kept free; the blank line and
    the wrapped prompt with its cursor (or, printing, a line for the shell) off the rows;
    cells twice as high as wide."""
    box_cols = cols - 1
    if rows is None:
        box_rows = kMaxRows
    elif printing:
        box_rows = rows - 1
    else:
        box_rows = rows - 1 - math.ceil((len(kPrompt) - 1 + 1) / cols)
    per_row = 2 * pw / ph
    gx = math.floor(box_rows * per_row + 0.5)
    if gx <= box_cols:
        return gx, box_rows
    return box_cols, math.floor(box_cols / per_row + 0.5)


class FitTest(unittest.TestCase):
    """A private current folder and TMPDIR for every test; both checked and removed."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fit-test.", dir=ROOT)
        self.cwd = os.path.join(self.dir, "cwd")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.cwd)
        os.mkdir(self.tmp)
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.env = {k: v for k, v in os.environ.items() if k not in ("COLUMNS", "LINES")}
        self.env.update(TMPDIR=self.tmp, LC_ALL="C")

    def fit(self, *args, stdin=b"", env=None, script=None):
        return run(self, [script or os.path.join(BIN, "pictyr-fit"), *args], cwd=self.cwd,
                   env=env or self.env, stdin=stdin)

    def assertNoTemporaryFiles(self):
        self.assertEqual(os.listdir(self.tmp), [], "temporary files left")

    def view(self, *args):
        """Runs v then q; returns the rows of the frame after v."""
        status, out, err = self.fit(*args, stdin=b"v\nq\n")
        self.assertEqual((status, err), (0, ""), out)
        parts = out.split(kPrompt)
        self.assertEqual(len(parts), 3, out)
        self.assertEqual(parts[2], kEnd)
        self.assertTrue(parts[1].startswith("\n"), parts[1])
        self.assertNoTemporaryFiles()
        return parts[1][1:].split("\n")

    def printed(self, *args, env=None):
        status, out, err = self.fit("-p", *args, env=env)
        self.assertEqual((status, err), (0, ""), out)
        self.assertTrue(out.endswith("\n"), out)
        rows = out[:-1].split("\n")
        for row in rows:
            self.assertRegex(row, f"^[{re.escape(kRamp)}]+$", "a line that is no picture row")
        self.assertNoTemporaryFiles()
        return rows

    def assertFrame(self, rows, size):
        have = (len(rows[0]), len(rows))
        self.assertEqual(have, size, "frame size (columns, rows)")
        self.assertEqual({len(r) for r in rows}, {size[0]}, "rows of unequal length")

    def assertSplit(self, rows, dark, bright, cells):
        """Each row is dark cells, at most one cell between, then bright cells, the split in
        the middle within one cell; rows may be columns of the picture turned."""
        pattern = re.compile(f"^({re.escape(dark)}+)([^{re.escape(dark + bright)}]?)"
                             f"({re.escape(bright)}+)$")
        for row in rows:
            m = pattern.match(row)
            self.assertIsNotNone(m, f"row {row!r} is not {dark}... then {bright}...")
            split = len(m.group(1)) + len(m.group(2)) / 2
            self.assertLessEqual(abs(split - cells / 2), 1, f"split of {row!r}")

    def assertHalvesFit(self, run, sizes, printing):
        """The black/white halves pictures, run at each terminal size, fill the frame
        computed for that size and split in the middle."""
        for pw, ph in [(4000, 3000), (64, 32)]:
            for cols, rows in sizes:
                with self.subTest(picture=(pw, ph), terminal=(cols, rows)):
                    frame = run("-s", f"{cols}x{rows}", halves(pw, ph))
                    gx, gy = expected_frame(pw, ph, cols, rows, printing)
                    self.assertFrame(frame, (gx, gy))
                    self.assertSplit(frame, ".", "W", gx)


class Frame(FitTest):
    """The viewer's first frame shows the whole picture, fitted to the size given."""

    kSizes = [(80, 24), (120, 40), (30, 24), (200, 60)]

    def test_halves_fill_the_computed_frame(self):
        self.assertHalvesFit(self.view, self.kSizes, False)

    def test_portrait_keeps_its_aspect(self):
        frame = self.view("-s", "80x24", portrait())
        gx, gy = len(frame[0]), len(frame)
        self.assertFrame(frame, expected_frame(480, 640, 80, 24, False))
        self.assertLessEqual(abs(gx - gy * 2 * 480 / 640), 1, "frame width against height")
        columns = ["".join(r[i] for r in frame) for i in range(gx)]
        self.assertSplit(columns, "W", ".", gy)

    def test_animation_shows_its_first_frame(self):
        frame = self.view("-s", "80x24", animation())
        self.assertFrame(frame, expected_frame(40, 30, 80, 24, False))
        self.assertEqual(set("".join(frame)), {"W"})

    def test_transparent_parts_are_black(self):
        frame = self.view("-s", "80x24", see_through())
        gx, _ = expected_frame(60, 40, 80, 24, False)
        self.assertSplit(frame, ".", "W", gx)


class Print(FitTest):
    """-p prints the picture's rows and nothing else, fitted the same way."""

    def test_halves(self):
        self.assertHalvesFit(self.printed, [(80, 24), (120, 40), (30, 10)], True)

    def test_width_alone_keeps_the_aspect(self):
        # (-s, COLUMNS, the width fitted to): 0 is the terminal's, at most 1000 wide
        for size, columns, cols in [("100", "60", 100), ("100x0", "60", 100), ("0", "60", 60),
                                    ("0", "5000", 1000)]:
            with self.subTest(size=size, columns=columns):
                env = dict(self.env, COLUMNS=columns, LINES="10")
                frame = self.printed("-s", size, halves(4000, 3000), env=env)
                self.assertFrame(frame, expected_frame(4000, 3000, cols, None, True))

    def test_orientation_tag_turns_the_picture(self):
        for frame, printing in [(self.printed("-s", "80x24", turned_jpeg()), True),
                                (self.view("-s", "80x24", turned_jpeg()), False)]:
            with self.subTest(printing=printing):
                gx, gy = expected_frame(32, 64, 80, 24, printing)
                self.assertFrame(frame, (gx, gy))
                self.assertSplit(["".join(r[i] for r in frame) for i in range(gx)], ".", "W", gy)

    def test_portrait_and_animation(self):
        frame = self.printed("-s", "80x24", portrait())
        self.assertFrame(frame, expected_frame(480, 640, 80, 24, True))
        frame = self.printed("-s", "80x24", animation())
        self.assertEqual(set("".join(frame)), {"W"})


class Terminal(FitTest):
    """The size without -s: no terminal here (own session), so COLUMNS and LINES, else 80x24;
    and in a real 80 by 24 terminal, the whole frame and the prompt on screen after v."""

    def test_size_from_the_environment(self):
        cases = [({}, (80, 24)), ({"COLUMNS": "100", "LINES": "30"}, (100, 30)),
                 ({"COLUMNS": "50"}, (50, 24)), ({"COLUMNS": "wide", "LINES": "0"}, (80, 24))]
        for extra, (cols, rows) in cases:
            with self.subTest(env=extra):
                frame = self.printed(halves(4000, 3000), env=dict(self.env, **extra))
                self.assertFrame(frame, expected_frame(4000, 3000, cols, rows, True))

    def test_tmux_80_by_24_shows_frame_and_prompt(self):
        tmux = shutil.which("tmux")
        if not tmux:
            self.skipTest("tmux not found: install the Debian package tmux")
        sock = os.path.join(self.dir, "tmux.sock")
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\n")
        env = dict(self.env, TERM="xterm")
        picture = halves(4000, 3000)
        command = f"exec '{BIN}/pictyr-fit' '{picture}'"
        base = [tmux, "-S", sock, "-f", conf]
        status, _, err = run(self, base + ["new-session", "-d", "-x", "80", "-y", "24", command],
                             cwd=self.cwd, env=env)
        self.assertEqual(status, 0, err)
        try:
            screen = self.wait_screen(base, env, lambda s: s.count("(h)elp:") == 1)
            run(self, base + ["send-keys", "v", "Enter"], cwd=self.cwd, env=env)
            screen = self.wait_screen(base, env, lambda s: s.count("(h)elp:") == 1
                                      and s.rstrip("\n").endswith("(h)elp:") and "W" in s)
            lines = screen.split("\n")[:24]
            gx, gy = expected_frame(4000, 3000, 80, 24, False)
            self.assertEqual(lines[0], "", screen)
            self.assertFrame(lines[1:1 + gy], (gx, gy))
            self.assertSplit(lines[1:1 + gy], ".", "W", gx)
            self.assertEqual(lines[1 + gy], kPrompt.strip(), screen)
            self.assertEqual(1 + gy + 1, 24)
        finally:
            run(self, base + ["kill-server"], cwd=self.cwd, env=env)

    def wait_screen(self, base, env, done):
        deadline = time.monotonic() + 30
        while True:
            _, screen, _ = run(self, base + ["capture-pane", "-p"], cwd=self.cwd, env=env)
            if done(screen):
                return screen
            if time.monotonic() > deadline:
                self.fail(f"screen never showed what was awaited:\n{screen}")
            time.sleep(0.1)


def read_gif_blocks(data):
    """The signature and the introducers of a GIF's blocks, walked without decoding."""
    at = 13 + (3 << ((data[10] & 7) + 1) if data[10] & 0x80 else 0)
    blocks = []
    while at < len(data):
        kind = chr(data[at])
        blocks.append(kind)
        if kind != ",":
            break
        info = data[at + 9]
        at += 10 + (3 << ((info & 7) + 1) if info & 0x80 else 0) + 1  # + code size byte
        while data[at] != 0:
            at += data[at] + 1
        at += 1
    return data[:6], blocks, data[at + 1:]


class Gif(FitTest):
    """What pictyr is given: a stand-in pictyr beside the script keeps its arguments, its
    working folder and the GIF for a look."""

    def test_gif87a_without_extensions(self):
        stub_bin = os.path.join(self.dir, "bin")
        os.mkdir(stub_bin)
        shutil.copy(os.path.join(BIN, "pictyr-fit"), stub_bin)
        seen = os.path.join(self.dir, "seen")
        with open(os.path.join(stub_bin, "pictyr"), "w") as f:
            f.write(f"#!/bin/sh\nmkdir '{seen}' || exit 9\n"
                    f"printf '%s\\n' \"$@\" \"$(pwd -P)\" >'{seen}/args'\n"
                    f"readlink pictyrs >'{seen}/link'\n"
                    f"cp -- \"$1\" '{seen}/picture.gif'\n")
        os.chmod(os.path.join(stub_bin, "pictyr"), 0o755)
        cases = [("halves.png", halves(64, 32), (64, 32)), ("anim.gif", animation(), (40, 30)),
                 ("clear.png", see_through(), (60, 40))]
        for name, picture, (pw, ph) in cases:
            with self.subTest(name):
                shutil.rmtree(seen, True)
                shutil.copy(picture, os.path.join(self.cwd, name))
                status, out, err = self.fit("-s", "80x24", name,
                                            script=os.path.join(stub_bin, "pictyr-fit"))
                self.assertEqual((status, out, err), (0, "", ""))
                gx, gy = expected_frame(pw, ph, 80, 24, False)
                with open(os.path.join(seen, "args")) as f:
                    args = f.read().split("\n")
                self.assertEqual(args[:3], [name, str(gx), str(gy)])
                self.assertTrue(args[3].startswith(os.path.realpath(self.tmp)), args)
                with open(os.path.join(seen, "link")) as f:
                    self.assertEqual(f.read(), os.path.realpath(self.cwd) + "/pictyrs\n")
                with open(os.path.join(seen, "picture.gif"), "rb") as f:
                    data = f.read()
                signature, blocks, rest = read_gif_blocks(data)
                self.assertEqual(signature, b"GIF87a")
                self.assertEqual(blocks, [",", ";"], "blocks of the GIF")
                self.assertEqual(rest, b"")
                width, height = data[6] | data[7] << 8, data[8] | data[9] << 8
                self.assertEqual((width, height), (8 * gx, 16 * gy))
                self.assertEqual(sorted(os.listdir(self.cwd)), [name])
                self.assertNoTemporaryFiles()
                os.remove(os.path.join(self.cwd, name))


class Errors(FitTest):
    """Messages on standard error, one line each, status 1; -h and --version."""

    def assertFails(self, args, message, env=None):
        status, out, err = self.fit(*args, env=env)
        self.assertEqual((status, out), (1, ""))
        if isinstance(message, re.Pattern):
            self.assertRegex(err, message)
        else:
            self.assertEqual(err, message)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertNoTemporaryFiles()

    def test_messages(self):
        with open(os.path.join(self.cwd, "bad.png"), "wb") as f:
            f.write(b"this is no picture\n" * 10)
        with open(os.path.join(self.cwd, "-a b.png"), "wb") as f:
            f.write(b"")
        cases = [
            (["missing.png"], "pictyr-fit: missing.png: no such file\n"),
            (["bad.png"], re.compile(r"^pictyr-fit: bad.png: cannot read this picture: \S.*\n$")),
            (["--", "-a b.png"],
             re.compile(r"^pictyr-fit: -a b.png: cannot read this picture: \S.*\n$")),
            (["-a b.png"], re.compile(r"^pictyr-fit: unknown option -a b.png \(.*--.*\)\n$")),
            (["-x", "bad.png"], re.compile(r"^pictyr-fit: unknown option -x \(.*\)\n$")),
            ([], re.compile(r"^pictyr-fit: no picture given \(.*\)\n$")),
            (["bad.png", "bad.png"], re.compile(r"^pictyr-fit: one picture at a time \(.*\)\n$")),
            (["-s"], re.compile(r"^pictyr-fit: option -s needs a size .*\n$")),
            (["-s", "80by24", "bad.png"], re.compile(r"^pictyr-fit: bad size 80by24: .*\n$")),
            (["-s", "80x", "bad.png"], re.compile(r"^pictyr-fit: bad size 80x: .*\n$")),
            (["-s", "5000x24", "bad.png"], re.compile(r"^pictyr-fit: bad size 5000x24: .*\n$")),
            (["."], "pictyr-fit: .: is a folder, not a picture\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFails(args, message)

    def test_missing_image_tool(self):
        bare = os.path.join(self.dir, "bare")
        os.mkdir(bare)
        for tool in ["sh", "dirname", "stty", "mktemp", "ln", "sed", "awk", "head", "tail",
                     "rm", "cat"]:
            os.symlink(shutil.which(tool), os.path.join(bare, tool))
        shutil.copy(halves(64, 32), self.cwd)
        env = dict(self.env, PATH=bare)
        message = re.compile(r"^pictyr-fit: .*Debian package imagemagick.*\n$")
        self.assertFails(["halves-64x32.png"], message, env=env)

    def test_help_and_version(self):
        for args in (["-h"], ["--help"], ["-h", "missing.png"]):
            status, out, err = self.fit(*args)
            self.assertEqual((status, err), (0, ""))
            self.assertTrue(out.startswith(
                "usage: pictyr-fit [-p] [-s COLS[xROWS]] [--] PICTURE\n"))
        self.assertEqual(self.fit("--version"), (0, "pictyr-fit 2.0\n", ""))


class Cleanup(FitTest):
    """No temporary file after quit, end of input, an error of pictyr, or a signal, and no
    process left behind (run checks the process group)."""

    def test_quit_and_end_of_input(self):
        shutil.copy(halves(64, 32), self.cwd)
        for stdin in (b"q\n", b"", b"vvv"):
            with self.subTest(stdin=stdin):
                status, out, _ = self.fit("-s", "80x24", "halves-64x32.png", stdin=stdin)
                self.assertEqual(status, 0)
                self.assertTrue(out.endswith(kPrompt + kEnd), out[-200:])
                self.assertNoTemporaryFiles()

    def test_pictyr_status_passes_through(self):
        shutil.copy(halves(64, 32), self.cwd)
        os.mkdir(os.path.join(self.cwd, "pictyrs"))  # the capture file cannot be opened
        status, out, _ = self.fit("-s", "80x24", "halves-64x32.png", stdin=b"c\n")
        self.assertEqual(status, 1)
        self.assertTrue(out.endswith("\nAppending copy of screen to file pictyrs\nOpen error\n"))
        self.assertNoTemporaryFiles()

    def test_signals(self):
        shutil.copy(halves(4000, 3000), self.cwd)
        # (signal, to the whole group as a terminal sends it, or to the script alone)
        for sig, group in [(signal.SIGINT, True), (signal.SIGINT, False),
                           (signal.SIGHUP, True), (signal.SIGTERM, False)]:
            with self.subTest(signal=sig.name, group=group):
                p = start([os.path.join(BIN, "pictyr-fit"), "-s", "80x24",
                           "halves-4000x3000.png"], cwd=self.cwd, env=self.env)
                try:
                    self.wait_for_prompt(p)
                    self.assertNotEqual(os.listdir(self.tmp), [])
                    if group:
                        os.killpg(p.pid, sig)
                    else:
                        os.kill(p.pid, sig)
                    p.wait(timeout=30)
                    self.assertEqual(p.returncode, -sig)
                finally:
                    if p.poll() is None:
                        os.killpg(p.pid, signal.SIGKILL)
                    p.communicate()
                    end_group(self, p.pid)
                self.assertNoTemporaryFiles()

    def wait_for_prompt(self, p):
        seen = b""
        deadline = time.monotonic() + 30
        while not seen.endswith(b"(h)elp: "):
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f"no prompt: {seen!r}")
            ready, _, _ = select.select([p.stdout], [], [], left)
            if ready:
                chunk = os.read(p.stdout.fileno(), 4096)
                self.assertNotEqual(chunk, b"", f"output ended: {seen!r}")
                seen += chunk


class Capture(FitTest):
    """c writes "pictyrs" in the current folder, naming the picture by its file name; names
    with blanks, a leading - and shell characters work; nothing else lands in the folder."""

    def test_capture_names_the_picture(self):
        name = "-it's a $(x) & *.png"
        os.mkdir(os.path.join(self.cwd, "sub dir"))
        shutil.copy(halves(64, 32), os.path.join(self.cwd, "sub dir", name))
        for given in ["sub dir/" + name, os.path.join(self.cwd, "sub dir", name)]:
            with self.subTest(given=given):
                status, out, err = self.fit("-s", "80x24", "--", given, stdin=b"c\nq\n")
                self.assertEqual((status, err), (0, ""))
                frame = out.split(kPrompt)[1].split("\nAppending copy of screen to file pictyrs\n")
                self.assertEqual(frame[0], "")
                with open(os.path.join(self.cwd, "pictyrs"), encoding="latin-1") as f:
                    self.assertEqual(f.read(), "\n" + name + frame[1])
                gx, gy = expected_frame(64, 32, 80, 24, False)
                self.assertFrame(frame[1][1:].split("\n"), (gx, gy))
                self.assertEqual(sorted(os.listdir(self.cwd)), ["pictyrs", "sub dir"])
                self.assertNoTemporaryFiles()
                os.remove(os.path.join(self.cwd, "pictyrs"))

    def test_picture_named_like_a_temporary_file(self):
        # A GIF written under the name of the link to the picture went through the link
        # and overwrote the picture itself.
        with open(halves(64, 32), "rb") as f:
            original = f.read()
        for name in ["picture.png", "picture", "view", "frame", "tool.err", "pictyrs"]:
            with self.subTest(name=name):
                with open(os.path.join(self.cwd, name), "wb") as f:
                    f.write(original)
                frame = self.view("-s", "80x24", name)
                self.assertFrame(frame, expected_frame(64, 32, 80, 24, False))
                frame = self.printed("-s", "80x24", name)
                self.assertFrame(frame, expected_frame(64, 32, 80, 24, True))
                with open(os.path.join(self.cwd, name), "rb") as f:
                    self.assertEqual(f.read(), original, "the picture was changed")
                self.assertEqual(os.listdir(self.cwd), [name])
                os.remove(os.path.join(self.cwd, name))


class Script(unittest.TestCase):
    """The installed script passes shellcheck as POSIX sh."""

    def test_shellcheck(self):
        shellcheck = shutil.which("shellcheck")
        if not shellcheck:
            self.skipTest("shellcheck not found: install the Debian package shellcheck")
        p = subprocess.run([shellcheck, "-s", "sh", os.path.join(BIN, "pictyr-fit")],
                           capture_output=True, text=True, timeout=60,
                           start_new_session=True, preexec_fn=bounded)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
        self.assertTrue(os.access(os.path.join(BIN, "pictyr-fit"), os.X_OK))


def main():
    global BUILD, CMAKE, ROOT, BIN
    args = sys.argv[1:]
    bindir = "bin"
    while args and args[0] in ("--build", "--cmake", "--bindir"):
        if args[0] == "--build":
            BUILD = args[1]
        elif args[0] == "--cmake":
            CMAKE = args[1]
        else:
            bindir = args[1]
        args = args[2:]
    if not BUILD or len(args) != 1:
        sys.exit(__doc__)
    group = args[0]
    need, package = ("shellcheck", "shellcheck") if group == "Script" else (TOOL, "imagemagick")
    if not need or not shutil.which(need):
        print(f"SKIP: {need or 'ImageMagick (magick or convert)'} not found: "
              f"install the Debian package {package}")
        sys.exit(kSkip)
    with tempfile.TemporaryDirectory(prefix="pictyr-fit-tests.") as root:
        ROOT = root
        prefix = os.path.join(root, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL, timeout=120)
        BIN = os.path.join(prefix, bindir)
        suite = unittest.defaultTestLoader.loadTestsFromName(group, sys.modules[__name__])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
