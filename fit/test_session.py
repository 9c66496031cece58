#!/usr/bin/env python3
"""End-to-end tests of pictyr-fit's interactive session in real terminals (tmux panes):
the session harness (or pictyr-fit itself) with the real pictyr, keys sent as a user types
them, the screen read back as the user sees it.

Usage: test_session.py --harness HARNESS --pictyr PICTYR
                       [--build BUILD_DIR --cmake CMAKE --bindir BINDIR] GROUP
GROUP is one of the classes below (Screen, Keys, Resize, Terminal, and Fit, which runs the
pictyr-fit of the build installed into a private folder). Exits 77 (a skip) when tmux is
missing.
"""

import fcntl
import itertools
import os
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import bounds  # noqa: E402

kMaxFileBytes = 64 << 20  # bound on any file a program under test writes
kMaxCpuSeconds = bounds.kCaseCpuSeconds  # each process; a pane's programs are not reaped here
kWait = 20  # seconds a screen may take to show what is awaited
# Once a wait of the run has timed out, later ones give up sooner: a looping pictyr would
# make every case wait its whole time (the run has failed already, and names each case).
kWaitAfterMiss = 3
MISSED = False  # a wait of this run has timed out
kSkip = 77
kAspect = (4000, 3000)  # the harness's picture is fitted as a 4000 by 3000 photo
kEdge = "at the picture's edge, zoom in to make room"

HARNESS = None
PICTYR = None
FIT = None  # the installed pictyr-fit, for the Fit group
TMUX = shutil.which("tmux")
RUN_MARK = None  # the mark of this run's processes (bounds.py); each case's is under it
kServers = itertools.count()  # a socket for every tmux server a case starts


def waiting():
    return kWaitAfterMiss if MISSED else kWait


def missed():
    global MISSED
    MISSED = True


def bounded():
    resource.setrlimit(resource.RLIMIT_FSIZE, (kMaxFileBytes, kMaxFileBytes))
    resource.setrlimit(resource.RLIMIT_CPU, (kMaxCpuSeconds, kMaxCpuSeconds))


def expected_frame(cols, rows):
    """The frame (columns, rows) on a cols by rows terminal: a box of cols - 1 by rows - 1
    (a column kept free, a row for the status line), cells twice as high as wide."""
    pw, ph = kAspect
    box_cols, box_rows = cols - 1, rows - 1
    gy = box_rows
    gx = (4 * gy * pw + ph) // (2 * ph)
    if gx > box_cols:
        gx = box_cols
        gy = min((gx * ph + pw) // (2 * pw), box_rows)
    return gx, gy


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def processes_in(folder):
    """The processes whose working folder lies in folder (pictyr runs in the session's)."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                cwd = os.readlink(f"/proc/{entry}/cwd")
            except OSError:
                continue
            if cwd == folder or cwd.startswith(folder + "/"):
                found.append(int(entry))
    return found


class Pane:
    """One tmux server of its own with one pane; every tmux call bounded."""

    def __init__(self, test, cols, rows, command):
        self.test = test
        self.rows = rows
        # A socket of its own: kill-server returns before the server has gone, and a new
        # session on the same socket can reach the dying server.
        sock = os.path.join(test.dir, f"tmux-{next(kServers)}.sock")
        self.base = [TMUX, "-S", sock, "-f", test.conf]
        self.server = None
        test.addCleanup(self.end)
        self.tmux("new-session", "-d", "-x", str(cols), "-y", str(rows), "-c", test.cwd, command)
        self.server = int(self.tmux("display-message", "-p", "#{pid}").strip())

    def end(self):
        """Ends the server and waits until it has gone (its panes get SIGHUP)."""
        if self.server is None:
            return
        self.tmux("kill-server", check=False)
        deadline = time.monotonic() + kWait
        while bounds.running(self.server) and time.monotonic() < deadline:
            time.sleep(0.02)
        if bounds.running(self.server):
            os.kill(self.server, signal.SIGKILL)
        self.server = None

    def tmux(self, *args, check=True):
        p = subprocess.run(self.base + list(args), capture_output=True, text=True, timeout=30,
                           env=self.test.env, preexec_fn=bounded)
        if check:
            self.test.assertEqual(p.returncode, 0, f"tmux {args}: {p.stderr}")
        return p.stdout

    def keys(self, *keys, literal=False):
        self.tmux("send-keys", *(["-l"] if literal else []), *keys)

    def type(self, line):
        self.keys(line, literal=True)
        self.keys("Enter")

    def screen(self):
        """The pane's lines, as many as it has rows."""
        lines = self.tmux("capture-pane", "-p").split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        return (lines + [""] * self.rows)[:self.rows]

    def wait(self, done, what):
        deadline = time.monotonic() + waiting()
        while True:
            lines = self.screen()
            if done(lines):
                return lines
            if time.monotonic() > deadline:
                missed()
                self.test.fail(f"the screen never showed {what}:\n" + "\n".join(lines))
            time.sleep(0.05)

    def pid(self):
        return int(self.tmux("display-message", "-p", "#{pane_pid}").strip())

    def resize(self, cols, rows):
        self.tmux("resize-window", "-x", str(cols), "-y", str(rows))
        self.rows = rows


class SessionTest(unittest.TestCase):
    """A private current folder and TMPDIR for every test; both checked and removed."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="session-test.")
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.cwd = os.path.join(self.dir, "cwd")
        self.tmp = os.path.join(self.dir, "tmp")
        os.mkdir(self.cwd)
        os.mkdir(self.tmp)
        self.conf = os.path.join(self.dir, "tmux.conf")
        with open(self.conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\n")
        self.env = {k: v for k, v in os.environ.items() if not k.startswith("TMUX")}
        self.env.update(TMPDIR=self.tmp, LC_ALL="C", TERM="xterm")
        # Whatever the case started and left running is ended with it; cleanups run last
        # first, so this runs after the panes' servers have been ended.
        mark = f"{RUN_MARK}/{self.id()}"
        self.env = bounds.marked(self.env, mark)
        self.addCleanup(bounds.end_marked, mark, kWait)
        self.log = os.path.join(self.dir, "fits")

    def command(self, *options):
        """The session harness, as argv words for a shell."""
        return " ".join(f"'{w}'" for w in [HARNESS, "--log", self.log, *options, PICTYR])

    def shell(self, cols, rows):
        """A pane of an interactive shell (job control: Ctrl-Z and fg) that has recorded the
        terminal's settings."""
        pane = Pane(self, cols, rows, "env PS1='$ ' bash --norc --noprofile -i")
        pane.wait(lambda s: s[0].startswith("$"), "the shell's prompt")
        pane.type(f"clear; stty -g > {self.dir}/before")
        return pane

    def run_session(self, cols, rows, *options):
        pane = self.shell(cols, rows)
        pane.type(self.command(*options))
        return pane

    def file(self, name):
        path = os.path.join(self.dir, name)
        deadline = time.monotonic() + waiting()
        while not os.path.exists(path) or os.path.getsize(path) == 0:
            if time.monotonic() > deadline:
                missed()
                self.fail(f"{name} never written")
            time.sleep(0.05)
        time.sleep(0.05)
        with open(path) as f:
            return f.read()

    def assertEnded(self, pane, status):
        """Once the shell's prompt is back: the session's status, the terminal's settings as
        before, nothing left behind."""
        pane.wait(lambda s: any(l.startswith("$") for l in s), "the shell's prompt")
        pane.type(f"echo $? > {self.dir}/status; stty -g > {self.dir}/after")
        self.assertEqual(self.file("status"), f"{status}\n")
        self.assertEqual(self.file("after"), self.file("before"), "terminal settings changed")
        deadline = time.monotonic() + 5
        while processes_in(self.tmp) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(processes_in(self.tmp), [], "pictyr left running")
        self.assertEqual(os.listdir(self.tmp), [], "temporary files left")
        pane.end()
        for name in ["before", "after", "status"]:
            os.remove(os.path.join(self.dir, name))

    def check_ways_out(self, command):
        """Under a job-control parent that fixes nothing (a shell puts its own settings
        back after a job is stopped or killed): the terminal's settings as the session
        leaves them after q, Ctrl-C, SIGTERM, SIGHUP, and at Ctrl-Z and after fg and q; the
        status; pictyr ended and no temporary file left."""
        # (how the session ends, the status the parent sees)
        for way, status in [("q", 0), ("C-c", 128 + signal.SIGINT),
                            ("SIGTERM", 128 + signal.SIGTERM), ("SIGHUP", 128 + signal.SIGHUP),
                            ("C-z", 0)]:
            with self.subTest(way=way):
                size = expected_frame(80, 24)
                words = [sys.executable, os.path.abspath(__file__), "--job-shell", self.dir,
                         *command]
                pane = Pane(self, 80, 24, " ".join(f"'{w}'" for w in words))
                first = frame_of(pane.wait(lambda s: frame_of(s, size), "the frame"), size)
                if way.startswith("SIG"):
                    session, = children(pane.pid())
                    os.kill(session, getattr(signal, way))
                elif way == "C-z":
                    pane.keys("C-z")
                    self.assertEqual(self.file("stopped"), self.file("before"), "when stopped")
                    open(os.path.join(self.dir, "fg"), "w").close()
                    pane.wait(lambda s: frame_of(s, size) == first and "zoom 0" in s[size[1]],
                              "the frame again")
                    pane.keys("z")
                    pane.wait(lambda s: "zoom 1" in s[size[1]], "a key after the continue")
                    pane.keys("q")
                else:
                    pane.keys(way)
                self.assertEqual(self.file("status"), f"{status}\n")
                self.assertEqual(self.file("after"), self.file("before"), "after the session")
                self.assertEqual(processes_in(self.tmp), [], "pictyr left running")
                self.assertEqual(os.listdir(self.tmp), [], "temporary files left")
                pane.end()
                for name in os.listdir(self.dir):
                    if name in ("before", "after", "status", "stopped", "fg"):
                        os.remove(os.path.join(self.dir, name))

    def fits(self):
        with open(self.log) as f:
            return f.read().split("\n")[:-1]


def frame_of(lines, size, border="W"):
    """The frame at the top of the screen, checked: size (columns, rows), the picture's
    border on all four sides (the whole picture is shown), then the status line."""
    gx, gy = size
    rows = lines[:gy]
    have = {len(r) for r in rows}
    if have != {gx} or rows[0] != border * gx or rows[-1] != border * gx:
        return None
    if any(r[0] != border or r[-1] != border for r in rows):
        return None
    return rows


def status_of(lines, size):
    return lines[size[1]]


class Screen(SessionTest):
    """The first screen: the whole picture with no key pressed, the status line below it,
    nothing else; on the way out the last frame stays."""

    def test_first_screen_is_the_whole_picture(self):
        for cols, rows in [(80, 24), (120, 40), (40, 12)]:
            with self.subTest(terminal=(cols, rows)):
                size = expected_frame(cols, rows)
                pane = self.run_session(cols, rows)
                lines = pane.wait(lambda s: frame_of(s, size) is not None, "the frame")
                status = status_of(lines, size)
                if cols >= 80:
                    self.assertEqual(status, "fuzzy, default mix  |  normal ramp  |  zoom 0  |  "
                                     "h: keys, q: quit")
                else:  # cut down, the keys for help and quit kept
                    self.assertRegex(status, r"^fuzzy, default mix.* \| h: keys, q: quit$")
                    self.assertEqual(len(status), cols - 1)
                self.assertEqual(lines[size[1] + 1:], [""] * (rows - size[1] - 1), "more lines")
                self.assertEqual(self.fits(), [f"{cols - 1}x{rows - 1} {size[0]}x{size[1]}"])
                pane.keys("q")
                self.assertEnded(pane, 0)
                os.remove(self.log)

    def test_quit_keys_give_the_screen_back(self):
        """The session has the alternate screen: after each quit key the lines printed
        before it are there again, and nothing of its frame."""
        size = expected_frame(80, 24)
        before = [f"line {i}" for i in range(1, 16)]
        for key in ["q", "Escape", "C-d"]:
            with self.subTest(key=key):
                pane = self.shell(80, 24)
                pane.type("seq -f 'line %g' 1 15")
                pane.wait(lambda s: "line 15" in s, "the lines before")
                pane.type(self.command())
                pane.wait(lambda s: frame_of(s, size), "the frame")
                pane.keys(key)
                lines = pane.wait(lambda s: [l for l in s if l][-1] == "$", "the prompt again")
                # Below the command that printed them (a loaded shell may have drawn its
                # prompt once more above it).
                typed = [i for i, l in enumerate(lines) if l.endswith("seq -f 'line %g' 1 15")]
                self.assertTrue(typed, lines)
                self.assertEqual(lines[typed[0] + 1:typed[0] + 16], before)
                self.assertFalse(any("W" * 10 in l or "zoom 0" in l for l in lines), lines)
                self.assertEnded(pane, 0)

    def test_verbose_shows_what_pictyr_prints(self):
        pane = self.run_session(80, 40, "-v")
        pane.wait(lambda s: any(l.startswith("Signature = \"GIF87a\"") for l in s)
                  and any("zoom 0" in l for l in s), "the start-up lines and the status line")
        # pictyr's messages start a line of their own, not the status line's end.
        pane.keys("f")
        pane.wait(lambda s: any(l.startswith("Adjusting focus...") for l in s)
                  and any(l.startswith("focus ") for l in s), "the message on its own line")
        pane.keys("q")
        self.assertEnded(pane, 0)


class Keys(SessionTest):
    """One key a command: pans, zooms, modes, the key table, the capture; other keys are
    ignored."""

    def test_arrow_moves_after_zooming_in(self):
        size = expected_frame(80, 24)
        pane = self.run_session(80, 24)
        first = frame_of(pane.wait(lambda s: frame_of(s, size), "the frame"), size)
        # The whole picture: nowhere to pan.
        pane.keys("Right")
        lines = pane.wait(lambda s: s[size[1]].startswith(kEdge), "the edge")
        self.assertEqual(lines[:size[1]], first)
        for step in range(1, 4):
            pane.keys("+" if step == 1 else "z")
            lines = pane.wait(lambda s: f"zoom {step} " in "\n".join(s), f"zoom {step}")
        zoomed = lines
        pane.keys("Right")
        lines = pane.wait(lambda s: s != zoomed, "a new frame")
        self.assertNotIn("edge", "\n".join(lines))
        self.assertTrue(all(len(r) <= 79 for r in lines))
        pane.keys("-")
        pane.wait(lambda s: frame_of(s, size) == first and "zoom 0" in s[size[1]], "zoom out")
        pane.keys("q")
        self.assertEnded(pane, 0)

    def test_modes_and_ignored_keys(self):
        size = expected_frame(80, 24)
        pane = self.run_session(80, 24)
        first = frame_of(pane.wait(lambda s: frame_of(s, size), "the frame"), size)
        # Keys that are no command: a letter, blank, Enter, function keys, Alt and a key.
        pane.keys("x", "Space", "Enter", "F1", "PageUp", "Home", "!", "M-v", "Tab")
        pane.keys("f")
        lines = pane.wait(lambda s: s[size[1]].startswith("focus "), "focus mode")
        self.assertIsNotNone(frame_of(lines, size))
        pane.keys("i")
        lines = pane.wait(lambda s: "inverse ramp" in s[size[1]], "the inverse ramp")
        self.assertIsNotNone(frame_of(lines, size, border="."))
        pane.keys("i", "F", "2")
        lines = pane.wait(lambda s: s[size[1]].startswith("fuzzy, red blocked "), "the mix")
        self.assertIsNotNone(frame_of(lines, size))
        pane.keys("v")
        lines = pane.wait(lambda s: s[size[1]].startswith("fuzzy, default mix "), "v")
        self.assertEqual(frame_of(lines, size), first)
        for key in ["h", "?"]:
            pane.keys(key)
            lines = pane.wait(lambda s: s[0] == "pictyr-fit keys", "the key table")
            self.assertTrue(any(re.match(r"^ +q, Esc, Ctrl-D +quit", l) for l in lines), lines)
            pane.keys("q")  # any key returns to the picture, q included
            pane.wait(lambda s: frame_of(s, size) == first, "the picture again")
        pane.keys("q")
        self.assertEnded(pane, 0)

    def test_capture_file(self):
        size = expected_frame(80, 24)
        pane = self.run_session(80, 24)
        first = frame_of(pane.wait(lambda s: frame_of(s, size), "the frame"), size)
        pane.keys("c")
        pane.wait(lambda s: "copy appended to the file pictyrs" in s[size[1]], "the copy")
        pane.keys("q")
        self.assertEnded(pane, 0)
        with open(os.path.join(self.cwd, "pictyrs")) as f:
            self.assertEqual(f.read(), "\ntest.gif\n" + "\n".join(first))
        os.remove(os.path.join(self.cwd, "pictyrs"))
        # pictyr's own end (the capture file cannot be opened): what it said last stays
        # below the frame, and its status is the session's.
        os.mkdir(os.path.join(self.cwd, "pictyrs"))
        pane = self.run_session(80, 24)
        pane.wait(lambda s: frame_of(s, size) == first, "the frame")
        pane.keys("c")
        lines = pane.wait(lambda s: "Open error" in s, "pictyr's message")
        at = lines.index("Open error")  # written after the session, on the screen of before
        self.assertEqual(lines[at - 1], "Appending copy of screen to file pictyrs")
        self.assertFalse(any("W" * 10 in l for l in lines), lines)
        self.assertEnded(pane, 1)


class Resize(SessionTest):
    """A new size of the pane: the picture fitted anew, whole, in the same mode and ramp."""

    def test_smaller_and_larger(self):
        pane = self.run_session(80, 24)
        big, small = expected_frame(80, 24), expected_frame(60, 20)
        pane.wait(lambda s: frame_of(s, big), "the frame")
        pane.keys("z")
        pane.wait(lambda s: "zoom 1" in s[big[1]], "zoom 1")
        pane.resize(60, 20)
        # The new frame and its status line come in one write; the wait takes both.
        fuzzy = r"^fuzzy, default mix *\| *normal ramp *\| *zoom 0 *\|"
        lines = pane.wait(lambda s: frame_of(s, small) and re.match(fuzzy, status_of(s, small)),
                          "the frame at 60x20")
        self.assertTrue(all(len(l) <= 59 for l in lines), "a line wider than 59 columns")
        self.assertEqual(lines[small[1] + 1:], [""] * (20 - small[1] - 1))
        # Focus mode and the inverse ramp stay through a change of size.
        pane.keys("f", "i")
        pane.wait(lambda s: re.match(r"^focus *\| *inverse ramp", s[small[1]]), "focus inverse")
        pane.resize(100, 30)
        large = expected_frame(100, 30)
        focus = r"^focus *\| *inverse ramp *\| *zoom 0 *\|"
        pane.wait(lambda s: frame_of(s, large, border=".") and re.match(focus, status_of(s, large)),
                  "the frame at 100x30")
        self.assertEqual(self.fits(), [f"79x23 {big[0]}x{big[1]}", f"59x19 {small[0]}x{small[1]}",
                                       f"99x29 {large[0]}x{large[1]}"])
        pane.keys("q")
        self.assertEnded(pane, 0)


class Terminal(SessionTest):
    """The terminal's settings are restored on every way out, and pictyr ends with the
    session however it ends."""

    def test_settings_restored(self):
        self.check_ways_out([HARNESS, PICTYR])

    def test_stop_and_continue(self):
        # The session as the shell's job, and as a job's grandchild (a wrapper that the
        # shell sees stop before the session does).
        for wrapped in [False, True]:
            with self.subTest(wrapped=wrapped):
                size = expected_frame(80, 24)
                pane = self.shell(80, 24)
                command = self.command()
                pane.type(f"sh -c \"{command}\"" if wrapped else command)
                first = frame_of(pane.wait(lambda s: frame_of(s, size), "the frame"), size)
                pane.keys("C-z")
                pane.wait(lambda s: any("Stopped" in l for l in s), "the stop")
                self.assertNotEqual(processes_in(self.tmp), [], "pictyr has gone")
                pane.type("fg")
                pane.wait(lambda s: frame_of(s, size) == first and "zoom 0" in s[size[1]],
                          "the frame again")
                pane.keys("z")
                pane.wait(lambda s: "zoom 1" in s[size[1]], "a key after the continue")
                pane.keys("q")
                self.assertEnded(pane, 0)

    def test_ignored_interrupt_stays_ignored(self):
        size = expected_frame(80, 24)
        pane = self.shell(80, 24)
        pane.type(f"sh -c \"trap '' INT; exec {self.command()}\"")
        pane.wait(lambda s: frame_of(s, size), "the frame")
        pane.keys("C-c", "z")
        pane.wait(lambda s: "zoom 1" in s[size[1]], "a key after Ctrl-C")
        pane.keys("q")
        self.assertEnded(pane, 0)

    def test_pictyr_ends_when_killed(self):
        size = expected_frame(80, 24)
        pane = self.run_session(80, 24)
        pane.wait(lambda s: frame_of(s, size), "the frame")
        harness, = children(pane.pid())
        pictyr, = children(harness)
        self.assertEqual(processes_in(self.tmp), [pictyr])
        os.kill(harness, signal.SIGKILL)
        deadline = time.monotonic() + 5
        while os.path.exists(f"/proc/{pictyr}") and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(processes_in(self.tmp), [], "pictyr outlived pictyr-fit")
        for name in os.listdir(self.tmp):  # SIGKILL leaves the folder: nothing can remove it
            shutil.rmtree(os.path.join(self.tmp, name))
        self.assertEnded(pane, 128 + signal.SIGKILL)


def write_png(path, width, height):
    """An 8-bit grey PNG of width by height: a white border of a twentieth of the width
    and a tenth of the height around a diagonal grey ramp that stays below the white."""
    bx, by = width // 20, height // 10
    rows = []
    for y in range(height):
        row = bytearray([0])  # filter type none
        for x in range(width):
            inside = bx <= x < width - bx and by <= y < height - by
            row.append(180 * (x * height + y * width) // (2 * width * height) if inside else 255)
        rows.append(bytes(row))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height,
                                                                   8, 0, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(b"".join(rows))) + chunk(b"IEND", b""))


def fit_picture(test):
    """The installed pictyr-fit's picture in the test's folder, or a skip without one."""
    if not FIT:
        test.skipTest("no pictyr-fit program in this build")
    test.picture = os.path.join(test.cwd, "border.png")
    write_png(test.picture, 400, 300)  # no larger than the GIF: pictyr zooms it


class Fit(SessionTest):
    """pictyr-fit itself on a PNG of the same aspect: the session on a terminal, and lines
    of commands where standard input is a pipe."""

    def setUp(self):
        super().setUp()
        fit_picture(self)

    def test_whole_picture_resize_and_quit(self):
        pane = self.shell(80, 24)
        pane.type(f"'{FIT}' border.png")
        big, small = expected_frame(80, 24), expected_frame(60, 20)
        first = frame_of(pane.wait(lambda s: frame_of(s, big), "the frame"), big)
        self.assertEqual(status_of(pane.screen(), big),
                         "fuzzy, default mix  |  normal ramp  |  zoom 0  |  h: keys, q: quit")
        pane.keys("Right")
        pane.wait(lambda s: s[big[1]].startswith(kEdge), "the edge")
        pane.keys("z", "z", "Left")
        pane.wait(lambda s: s[:big[1]] != first and "zoom 2" in s[big[1]]
                  and "edge" not in s[big[1]], "a pan after zooming in")
        pane.resize(60, 20)
        lines = pane.wait(lambda s: frame_of(s, small) and "zoom 0" in status_of(s, small),
                          "the frame at 60x20")
        self.assertTrue(all(len(l) <= 59 for l in lines), "a line wider than 59 columns")
        pane.keys("q")
        self.assertEnded(pane, 0)

    def test_ways_out(self):
        self.check_ways_out([FIT, self.picture])

    def test_verbose_shows_what_pictyr_prints(self):
        pane = self.shell(80, 40)
        pane.type(f"'{FIT}' -v border.png")
        pane.wait(lambda s: any(l.startswith("Signature = \"GIF87a\"") for l in s)
                  and any("zoom 0" in l for l in s), "the start-up lines and the status line")
        pane.keys("q")
        self.assertEnded(pane, 0)

    def test_pipe_mode_unchanged(self):
        pane = self.shell(120, 40)  # wide enough that the prompt and a line after it fit
        pane.type(f"printf 'v\\nq\\n' | '{FIT}' -s 80x24 border.png")
        end = "(h)elp: End of GIF session"
        lines = pane.wait(lambda s: any(l.endswith(end) for l in s), "pictyr's closing line")
        prompts = [l for l in lines if l.startswith("Pictyr20 (vi)ew (fF)ocus")]
        self.assertEqual(len(prompts), 2, lines)
        self.assertTrue(any(l.startswith("Signature = ") for l in lines), "no start-up lines")
        self.assertFalse(any("zoom 0" in l for l in lines), "a status line in pipe mode")
        self.assertEnded(pane, 0)


def job_shell(folder, argv):
    """A job-control parent as small as can be: runs argv as the terminal's foreground job
    and writes the terminal's settings (before, at a stop, after) and the status into
    folder; after a stop the job is continued in the foreground once folder/fg exists."""
    fd = sys.stdin.fileno()

    def save(name, text):
        with open(os.path.join(folder, name + ".new"), "w") as f:
            f.write(text)
        os.rename(os.path.join(folder, name + ".new"), os.path.join(folder, name))

    save("before", repr(termios.tcgetattr(fd)))
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)  # to take the terminal back
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(fd, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execv(argv[0], argv)
    try:
        os.setpgid(pid, pid)  # here too, so that the group exists whichever runs first
    except PermissionError:
        pass  # the child has exec'd: it made its group before that
    os.tcsetpgrp(fd, pid)
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        os.tcsetpgrp(fd, os.getpgrp())
        if not os.WIFSTOPPED(status):
            break
        save("stopped", repr(termios.tcgetattr(fd)))
        deadline = time.monotonic() + kWait
        while not os.path.exists(os.path.join(folder, "fg")) and time.monotonic() < deadline:
            time.sleep(0.05)
        os.tcsetpgrp(fd, pid)
        os.killpg(pid, signal.SIGCONT)
    save("after", repr(termios.tcgetattr(fd)))
    code = os.waitstatus_to_exitcode(status)
    save("status", f"{code if code >= 0 else 128 - code}\n")


def main():
    global HARNESS, PICTYR, FIT, RUN_MARK
    args = sys.argv[1:]
    if args[:1] == ["--job-shell"]:
        job_shell(args[1], args[2:])
        return
    given = {}
    while args and args[0] in ("--harness", "--pictyr", "--build", "--cmake", "--bindir"):
        given[args[0]] = args[1]
        args = args[2:]
    HARNESS = os.path.abspath(given.get("--harness", ""))
    PICTYR = os.path.abspath(given.get("--pictyr", ""))
    if "--harness" not in given or "--pictyr" not in given or len(args) != 1:
        sys.exit(__doc__)
    if not TMUX:
        print("SKIP: tmux not found: install the Debian package tmux")
        sys.exit(kSkip)
    RUN_MARK = f"session-{os.getpid()}-{time.monotonic_ns()}"
    bounds.guard(RUN_MARK)
    with tempfile.TemporaryDirectory(prefix="session-tests.") as root:
        if "--build" in given:
            # The installed layout: pictyr-fit finds pictyr beside it.
            prefix = os.path.join(root, "prefix")
            subprocess.run([given.get("--cmake", "cmake"), "--install", given["--build"],
                            "--prefix", prefix], check=True, stdout=subprocess.DEVNULL,
                           timeout=120)
            FIT = os.path.join(prefix, given.get("--bindir", "bin"), "pictyr-fit")
        suite = unittest.defaultTestLoader.loadTestsFromName(args[0], sys.modules[__name__])
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)


# ---- A full-screen program's manners: the screen given back, errors kept, keys and
# signals answered while a picture is fitted anew, the redirect, every ending signal ----

kEnter = b"\x1b[?1049h"  # xterm's alternate screen, on and off (TERM=xterm)
kLeave = b"\x1b[?1049l"
kStatusEnd = b"h: keys, q: quit"
kEndingSignals = ["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT", "SIGUSR1", "SIGUSR2", "SIGALRM",
                  "SIGXCPU", "SIGXFSZ", "SIGVTALRM", "SIGPROF"]


class PtyRun:
    """A program on a bare pseudo-terminal, no shell in between: a session of its own with
    the terminal as its controlling one, bounded, killed with its group at the end; its
    output read as it comes."""

    def __init__(self, test, argv, cols=80, rows=24, stdout=None, ignore=()):
        self.test = test
        self.master, self.slave = os.openpty()
        test.addCleanup(os.close, self.master)
        test.addCleanup(os.close, self.slave)
        self.resize(cols, rows)
        self.before = termios.tcgetattr(self.slave)
        self.output = b""

        def setup():
            bounded()
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT's core dump
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            for sig in ignore:
                signal.signal(sig, signal.SIG_IGN)

        self.proc = subprocess.Popen(argv, stdin=self.slave,
                                     stdout=self.slave if stdout is None else stdout,
                                     stderr=self.slave, cwd=test.cwd, env=test.env,
                                     start_new_session=True, preexec_fn=setup)
        test.addCleanup(self.kill)

    def resize(self, cols, rows):
        """The window's new size; the kernel tells the foreground group (SIGWINCH)."""
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def read(self, seconds):
        ready, _, _ = select.select([self.master], [], [], seconds)
        if ready:
            try:
                self.output += os.read(self.master, 1 << 16)
            except OSError:
                pass

    def read_until(self, done, what):
        deadline = time.monotonic() + kWait
        while not done(self.output):
            if time.monotonic() > deadline:
                self.test.fail(f"the terminal never showed {what}: {self.output[-2000:]!r}")
            self.read(0.05)
        return self.output

    def wait(self, timeout=kWait):
        """The program's status; its output read meanwhile, so that it never blocks."""
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.test.fail(f"the program did not end: {self.output[-2000:]!r}")
            self.read(0.005)
        self.ended = time.monotonic()
        self.read(0.05)
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.proc.wait()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


class Manners(SessionTest):
    """The session harness as a full-screen program: its screen given back, what a fit said
    kept for after it, keys and Ctrl-C answered while the picture is fitted anew."""

    def assertGivenBack(self, run):
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal modes changed")
        out = run.output
        self.assertIn(kEnter, out)
        self.assertGreater(out.rfind(kLeave), out.rfind(kEnter), "the screen not given back")
        self.assertEqual(processes_in(self.tmp), [], "pictyr left running")
        self.assertEqual(os.listdir(self.tmp), [], "temporary files left")

    def start_slow_fit(self, seconds):
        """A session whose fits after the first take seconds, and a new size to fit: the
        worker that fits it is running when this returns."""
        if os.path.exists(self.log):
            os.remove(self.log)  # the first fit in it is the fast one
        run = PtyRun(self, [HARNESS, "--log", self.log, "--slow", str(seconds), PICTYR])
        run.read_until(lambda out: kStatusEnd in out, "the status line")
        (pictyr,) = children(run.proc.pid)
        run.resize(60, 20)
        deadline = time.monotonic() + kWait
        while len(children(run.proc.pid)) < 2:
            self.assertLess(time.monotonic(), deadline, "no worker for the new size")
            run.read(0.02)
        worker = [p for p in children(run.proc.pid) if p != pictyr][0]
        return run, worker

    def test_keys_answered_during_a_slow_fit(self):
        # (what is typed, the status it ends with); a fit of 60 s would hold either past
        # the bound if it were waited for.
        for key, status in [(b"q", 0), (b"\x03", -signal.SIGINT)]:
            with self.subTest(key=key):
                run, worker = self.start_slow_fit(60)
                time.sleep(0.2)
                sent = time.monotonic()
                os.write(run.master, key)
                self.assertEqual(run.wait(timeout=10), status)
                took = run.ended - sent
                print(f"\n{key!r} during a slow fit: ended after {took:.3f} s", file=sys.stderr)
                deadline = time.monotonic() + 5
                while alive(worker) and time.monotonic() < deadline:
                    time.sleep(0.02)
                self.assertFalse(alive(worker), "the worker outlived the session")
                self.assertGivenBack(run)

    def test_quit_while_the_picture_is_read(self):
        run = PtyRun(self, [HARNESS, "--slow", "60", "--slow-first", PICTYR])
        deadline = time.monotonic() + kWait
        while termios.tcgetattr(run.slave) == run.before:  # the session's modes are on
            self.assertLess(time.monotonic(), deadline, "the session never started")
            run.read(0.02)
        time.sleep(0.2)
        sent = time.monotonic()
        os.write(run.master, b"q")
        self.assertEqual(run.wait(timeout=10), 0)
        print(f"\nq while the picture is read: ended after {run.ended - sent:.3f} s",
              file=sys.stderr)
        self.assertEqual(termios.tcgetattr(run.slave), run.before, "terminal modes changed")
        self.assertNotIn(kEnter, run.output, "nothing to show, yet the alternate screen")
        self.assertEqual(processes_in(self.tmp), [], "pictyr left running")
        self.assertEqual(os.listdir(self.tmp), [], "temporary files left")

    def test_what_a_fit_said_is_kept(self):
        run, _ = self.start_slow_fit(1)
        said = b"session_harness: a slow fit"
        # On the status line while the session runs, then after the screen is given back.
        run.read_until(lambda out: said in out and out.count(kStatusEnd) >= 2, "the notice")
        os.write(run.master, b"q")
        self.assertEqual(run.wait(), 0)
        self.assertIn(said, run.output[run.output.rfind(kLeave):])
        self.assertGivenBack(run)

    def test_plain_terminal(self):
        """A terminal type without the strings to draw in place: frames as plain lines, no
        control sequence at all."""
        self.env["TERM"] = "dumb"
        run = PtyRun(self, [HARNESS, PICTYR])
        run.read_until(lambda out: kStatusEnd in out, "the status line")
        os.write(run.master, b"q")
        self.assertEqual(run.wait(), 0)
        self.assertNotIn(b"\x1b", run.output)
        gx, gy = expected_frame(80, 24)
        lines = run.output.replace(b"\r", b"").split(b"\n")
        at = lines.index(b"W" * gx)
        self.assertEqual(lines[at + gy - 1], b"W" * gx)
        self.assertTrue(lines[at + gy].startswith(b"fuzzy, default mix "), lines[at + gy])
        self.assertEqual(termios.tcgetattr(run.slave), run.before)


class Signals(SessionTest):
    """Each signal whose default ends a process ends the session by that signal on a bare
    pseudo-terminal: its modes as before, the alternate screen left, pictyr ended and the
    temporary folder gone. One that the caller ignores stays ignored."""

    def test_each_ending_signal(self):
        for name in kEndingSignals:
            with self.subTest(signal=name):
                sig = getattr(signal, name)
                run = PtyRun(self, [HARNESS, PICTYR])
                run.read_until(lambda out: kStatusEnd in out, "the status line")
                self.assertNotEqual(termios.tcgetattr(run.slave), run.before, "not raw")
                run.proc.send_signal(sig)
                self.assertEqual(run.wait(), -sig)
                self.assertEqual(termios.tcgetattr(run.slave), run.before, "modes changed")
                out = run.output
                self.assertGreater(out.rfind(kLeave), out.rfind(kEnter), "screen not given back")
                self.assertEqual(processes_in(self.tmp), [], "pictyr left running")
                self.assertEqual(os.listdir(self.tmp), [], "temporary files left")

    def test_ignored_signals_stay_ignored(self):
        ignored = [signal.SIGUSR1, signal.SIGTERM, signal.SIGHUP]
        run = PtyRun(self, [HARNESS, PICTYR], ignore=ignored)
        run.read_until(lambda out: kStatusEnd in out, "the status line")
        for sig in ignored:
            run.proc.send_signal(sig)
        run.read(0.3)
        self.assertIsNone(run.proc.poll(), "ended by an ignored signal")
        os.write(run.master, b"z")
        run.read_until(lambda out: b"zoom 1" in out, "a key after the signals")
        os.write(run.master, b"q")
        self.assertEqual(run.wait(), 0)
        self.assertEqual(termios.tcgetattr(run.slave), run.before)


class FitManners(SessionTest):
    """pictyr-fit itself: the redirect from a terminal prints, as -p does; an error of one
    picture among several is there to read after the sessions."""

    def setUp(self):
        super().setUp()
        fit_picture(self)

    def test_redirect_prints_the_frame(self):
        outputs = []
        for options in [[], ["-p"]]:
            path = os.path.join(self.dir, f"out{len(outputs)}.txt")
            with open(path, "wb") as out:
                run = PtyRun(self, [FIT, *options, "border.png"], stdout=out)
                self.assertEqual(run.wait(), 0, run.output)
            with open(path, "rb") as f:
                outputs.append(f.read())
            self.assertEqual(termios.tcgetattr(run.slave), run.before)
        self.assertEqual(outputs[0], outputs[1])
        rows = outputs[0].decode().split("\n")[:-1]
        self.assertGreater(len(rows), 1)
        self.assertEqual(rows[0], "W" * len(rows[0]))

    def test_error_readable_after_the_sessions(self):
        with open(os.path.join(self.cwd, "bad.png"), "w") as f:
            f.write("not a picture\n")
        size = expected_frame(80, 24)
        pane = self.shell(80, 24)
        pane.type(f"'{FIT}' border.png bad.png border.png")
        shown = set()  # the pictyr processes of the sessions so far
        for _ in range(2):
            # A session is new once its pictyr is none of the earlier ones' (a key sent while
            # the last one still ends, or before the next reads keys, would be lost).
            pane.wait(lambda s: frame_of(s, size) and "zoom 0" in s[size[1]]
                      and processes_in(self.tmp)
                      and shown.isdisjoint(processes_in(self.tmp)), "a new session")
            shown.update(processes_in(self.tmp))
            pane.keys("q")
            pane.wait(lambda s: shown.isdisjoint(processes_in(self.tmp)), "the session's end")
        lines = pane.wait(lambda s: [l for l in s if l][-1] == "$", "the prompt again")
        # The line is longer than the terminal is wide: the screen holds it wrapped.
        self.assertIn("pictyr-fit: bad.png: not a JPEG, PNG, GIF, WebP, TIFF, HEIF, AVIF or "
                      "JPEG XL picture", "".join(lines))
        self.assertFalse(any("W" * 10 in l for l in lines), lines)
        self.assertEnded(pane, 1)


# ---- Animations: frames change on the screen by themselves, Space and . ----

kMakeBars = """
import sys
from PIL import Image
frames = []
for i in range(3):  # a white bar a third of the width wide, moving right
    im = Image.new("RGB", (60, 40), (0, 0, 0))
    im.paste((255, 255, 255), (i * 20, 0, i * 20 + 20, 40))
    frames.append(im)
extra = {"lossless": True} if sys.argv[1].endswith(".webp") else {}
if sys.argv[2:] != ["once"]:  # without the looping extension a GIF plays once
    extra["loop"] = 0
frames[0].save(sys.argv[1], save_all=True, append_images=frames[1:], duration=300, **extra)
"""


def pillow_python():
    """A python3 with Pillow, which may not be the one running these tests; None if none."""
    for candidate in [sys.executable, "/usr/bin/python3"]:
        if os.path.exists(candidate) and subprocess.run(
                [candidate, "-c", "import PIL"], capture_output=True, timeout=30).returncode == 0:
            return candidate
    return None


class PillowFit(SessionTest):
    """pictyr-fit itself on pictures that Pillow makes."""

    def setUp(self):
        super().setUp()
        if not FIT:
            self.skipTest("no pictyr-fit program in this build")
        self.python = pillow_python()
        if not self.python:
            self.skipTest("Pillow not found: install the Debian package python3-pil")


class Animation(PillowFit):
    """pictyr-fit itself on animated GIF and WebP bars (three frames of 0.3 s)."""

    def make(self, name, *how):
        subprocess.run([self.python, "-c", kMakeBars, os.path.join(self.cwd, name), *how],
                       check=True, timeout=60, preexec_fn=bounded)

    def test_plays_pauses_steps_and_keeps_the_view(self):
        for name in ["bars.gif", "bars.webp"]:
            with self.subTest(name=name):
                self.make(name)
                pane = self.shell(80, 24)
                pane.type(f"'{FIT}' {name}")
                status = lambda s: next((l for l in s if "h: keys" in l), "")
                seen = {}
                for n in (1, 2, 3, 1):  # by themselves, round again
                    lines = pane.wait(lambda s: f"frame {n} of 3" in status(s)
                                      and "paused" not in status(s), f"frame {n}")
                    seen.setdefault(n, lines[0])
                self.assertEqual(len(set(seen.values())), 3, seen)  # a bar in three places
                pane.keys("Space")
                lines = pane.wait(lambda s: "paused" in status(s), "paused")
                time.sleep(1)  # three frames' time: nothing moves
                self.assertEqual(pane.screen(), lines)
                n = int(re.search(r"frame (\d) of 3", status(lines)).group(1))
                pane.keys(".")
                after = n % 3 + 1
                lines = pane.wait(lambda s: f"frame {after} of 3" in status(s), "one step")
                self.assertEqual(lines[0], seen[after])
                self.assertIn("paused", status(lines))
                # Zooms and a pan stay in force from frame to frame: stepped round to the
                # same frame, the view is the same.
                pane.keys("z", "z", "Right")
                view = pane.wait(lambda s: "zoom 2" in status(s) and "edge" not in status(s)
                                 and s[0] != lines[0], "zoomed in and panned")
                at = int(re.search(r"frame (\d) of 3", status(view)).group(1))
                for step in range(1, 4):
                    pane.keys(".")
                    now = (at + step - 1) % 3 + 1
                    pane.wait(lambda s: f"frame {now} of 3" in status(s), f"step {step}")
                self.assertEqual(pane.wait(lambda s: s[0] == view[0], "the same view again"),
                                 view)
                pane.keys("Space")
                for n in (1, 2):
                    pane.wait(lambda s: f"frame {n} of 3" in status(s)
                              and "zoom 2" in status(s), f"frame {n} zoomed")
                pane.keys("q")
                self.assertEnded(pane, 0)

    def test_played_once_stays_on_its_last_frame(self):
        self.make("once.gif", "once")
        pane = self.shell(80, 24)
        pane.type(f"'{FIT}' once.gif")
        lines = pane.wait(lambda s: any("frame 3 of 3" in l for l in s), "the last frame")
        time.sleep(1)  # three frames' time
        self.assertEqual(pane.screen(), lines)
        pane.keys("q")
        self.assertEnded(pane, 0)


kMakePhoto = """
import sys
from PIL import Image
w, h = 4000, 3000
if sys.argv[2] == "checkers":  # one-pixel squares: grey until a cell is one pixel
    row = bytes((x & 1) * 255 for x in range(w + 1))
    Image.frombytes("L", (w, h), b"".join(row[(y & 1):(y & 1) + w] for y in range(h))).save(sys.argv[1])
else:  # a photo of coloured patches, different wherever the view goes
    Image.effect_noise((40, 30), 120).convert("RGB").resize((w, h)).save(sys.argv[1], quality=90)
"""


class PhotoZoom(PillowFit):
    """pictyr-fit on pictures of 4000x3000, far more pixels than pictyr's copy holds: zooms
    and pans are copies of the part in view, down to one photo pixel a cell."""

    def make(self, name, kind):
        subprocess.run([self.python, "-c", kMakePhoto, os.path.join(self.cwd, name), kind],
                       check=True, timeout=120, preexec_fn=bounded)

    def start(self, name):
        pane = self.shell(80, 24)
        pane.type(f"'{FIT}' {name}")
        status = lambda s: next((l for l in s if "h: keys" in l), "")
        lines = pane.wait(lambda s: re.search(r"zoom 1:\d+ ", status(s)), "the fitted photo")
        frame = [l for l in lines[:lines.index(status(lines))] if l.strip()]
        return pane, status, lines, frame

    def test_checkerboard_seen_at_the_deepest_zoom(self):
        self.make("checkers.png", "checkers")
        pane, status, lines, frame = self.start("checkers.png")
        whole = lines
        cells = "".join(l.rstrip() for l in frame)  # grey: one character, a dithered few
        self.assertGreater(max(map(cells.count, set(cells))), 0.9 * len(cells), frame)
        scale = int(re.search(r"zoom 1:(\d+)", status(lines)).group(1))
        self.assertGreater(scale, 8)
        while scale > 1:
            pane.keys("z")
            lines = pane.wait(lambda s: f"zoom 1:{scale} " not in status(s)
                              and re.search(r"zoom 1:\d+ ", status(s)), f"a zoom from 1:{scale}")
            now = int(re.search(r"zoom 1:(\d+)", status(lines)).group(1))
            self.assertLess(now, scale)
            scale = now
        frame = [l.rstrip() for l in lines[:lines.index(status(lines))] if l.strip()]
        for above, below in zip(frame, frame[1:]):
            self.assertTrue(all(a != b for a, b in zip(above, above[1:])), above)
            self.assertTrue(all(a != b for a, b in zip(above, below)), (above, below))
        pane.keys("z")
        pane.wait(lambda s: "zoomed in as far as it goes" in status(s), "the deepest zoom")
        pane.keys("Z")
        pane.wait(lambda s: s == whole, "the whole picture again")
        pane.keys("q")
        self.assertEnded(pane, 0)

    def test_pan_after_one_zoom(self):
        self.make("photo.jpg", "photo")
        pane, status, lines, frame = self.start("photo.jpg")
        pane.keys("Right")
        pane.wait(lambda s: kEdge in status(s), "the edge of the whole picture")
        pane.keys("z")
        zoomed = pane.wait(lambda s: "zoom 1:" in status(s) and s[0] != lines[0], "one zoom")
        for key in ["Right", "Down", "Left", "Up"]:
            before = zoomed
            pane.keys(key)
            zoomed = pane.wait(lambda s: s[:len(frame)] != before[:len(frame)]
                               and "edge" not in status(s), f"a pan {key}")
        pane.keys("q")
        self.assertEnded(pane, 0)


if __name__ == "__main__":
    main()
