#!/usr/bin/env python3
"""End-to-end tests of pictyr-fit: the installed program and the real pictyr beside it, run
on pictures made here (with Pillow, or byte by byte where Pillow cannot write the kind),
comparing exact output, statuses and files; Pillow's decoders are the oracle of the pixels.

Usage: test_fit.py --build BUILD_DIR [--cmake CMAKE] [--bindir BINDIR] [--sanitized] GROUP
GROUP is one of the classes below. Exits 77 (a skip) when Pillow is missing.
"""

import base64
import math
import os
import re
import resource
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "support"))
import bounds  # noqa: E402

try:
    from PIL import Image
except ImportError:  # the group skips, saying so, in main
    Image = None

kPrompt = "\nPictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: "
kEnd = "End of GIF session\n"
kRamp = ".,:;=+itIYVXRBMW"
kMaxRows = 1000  # the rows a frame may take when only a width is given
kMaxFileBytes = 256 << 20  # bound on any file a program under test writes
kMaxMemory = 1 << 30  # address space of a program under test
kSkip = 77
kLibnumaReads = {"/proc/self/status", "/sys/devices/system/node",
                 "/sys/devices/system/cpu/possible"}
kNotAPicture = "not a JPEG, PNG, GIF, WebP, TIFF, HEIF, AVIF or JPEG XL picture"

BUILD = None
SANITIZED = False  # built with the sanitizers, which need a vast address space
CMAKE = "cmake"
ROOT = None  # private folder of this run: the installed layout and the test pictures
BIN = None


def bounded(cpu_seconds, address_space=True):
    resource.setrlimit(resource.RLIMIT_FSIZE, (kMaxFileBytes, kMaxFileBytes))
    resource.setrlimit(resource.RLIMIT_CPU, (cpu_seconds, cpu_seconds))
    if address_space and not SANITIZED:
        resource.setrlimit(resource.RLIMIT_AS, (kMaxMemory, kMaxMemory))


def group_alive(pgid):
    try:
        os.killpg(pgid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


# Per-case bounds. Every program a case starts carries the case's mark (bounds.py), so that
# what it left running is found at the case's end even outside its process groups (pictyr
# under pictyr-fit), and a guardian ends every marked process once the run ends, however it
# ends. The programs of a case share a budget of CPU time; a case that spends it fails,
# and, since a loop in pictyr would spend it in every case, the rest of the group is
# skipped.
RUN_MARK = f"fit-{os.getpid()}-{time.monotonic_ns()}"
GUARD = None  # the guardian's pipe, started with the first program
BUDGETS = {}  # case id -> bounds.CpuBudget
RUNAWAY = None  # the case that spent its budget


def calling_case():
    """The test case whose code called (the nearest `self` up the stack that is one)."""
    frame = sys._getframe(1)
    while frame is not None:
        me = frame.f_locals.get("self")
        if isinstance(me, unittest.TestCase):
            return me
        frame = frame.f_back
    return None


def case_budget(test):
    global RUNAWAY
    if RUNAWAY is not None and RUNAWAY != test.id():
        test.skipTest(f"not run: {RUNAWAY} spent its CPU time (a loop?)")
    budget = BUDGETS.get(test.id())
    if budget is None:
        budget = BUDGETS[test.id()] = bounds.CpuBudget(
            bounds.kCaseCpuSeconds * (4 if SANITIZED else 1))
        test.addCleanup(end_case, test)
    if budget.left() <= 0:
        RUNAWAY = test.id()
        test.fail(f"its programs used more than {budget.seconds} s of CPU time (a loop?)")
    return budget


def end_case(test):
    """Fails the case if a program it started outlived it (a server it ended may take a
    moment), and ends that."""
    left = bounds.end_marked(f"{RUN_MARK}/{test.id()}", 5)
    if left:
        test.fail(f"processes of the case were left running: {left}")


def end_group(test, pgid):
    """Fails the test if anything of the process group outlived it, and ends it; then fails
    it if its programs have spent the case's CPU time."""
    deadline = time.monotonic() + 2
    while group_alive(pgid) and time.monotonic() < deadline:
        time.sleep(0.02)
    if group_alive(pgid):
        os.killpg(pgid, signal.SIGKILL)
        test.fail("a process of the run was left behind")
    case_budget(test)


def start(args, *, cwd, env, stdin=subprocess.PIPE, stderr=subprocess.PIPE, limits=None,
          pass_fds=(), address_space=True):
    """Starts a program in its own process group, marked and bounded; `limits`, run in the
    child after the bounds, may tighten them."""
    global GUARD
    if GUARD is None:
        GUARD = bounds.guard(RUN_MARK)
    case = calling_case()
    limit = case_budget(case).child_limit() if case else bounds.kCaseCpuSeconds

    def child():
        bounded(limit, address_space)
        if limits is not None:
            limits()
    mark = f"{RUN_MARK}/{case.id()}" if case else RUN_MARK
    return subprocess.Popen(args, stdin=stdin, stdout=subprocess.PIPE, stderr=stderr,
                            cwd=cwd, env=bounds.marked(env, mark), start_new_session=True,
                            preexec_fn=child, pass_fds=pass_fds)


def run(test, args, *, cwd, env, stdin=b"", timeout=60, limits=None, pass_fds=()):
    """Runs a program in its own process group, bounded; returns (status, stdout, stderr).
    stdin is the bytes to give it, or a file it reads itself."""
    piped = isinstance(stdin, bytes)
    p = start(args, cwd=cwd, env=env, stdin=subprocess.PIPE if piped else stdin, limits=limits,
              pass_fds=pass_fds)
    try:
        out, err = p.communicate(stdin if piped else None, timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        test.fail(f"{args} timed out")
    finally:
        end_group(test, p.pid)
    return p.returncode, out.decode("latin-1"), err.decode("latin-1")


# Pictures.

def picture_path(name):
    os.makedirs(os.path.join(ROOT, "pictures"), exist_ok=True)
    return os.path.join(ROOT, "pictures", name)


def made(name, make):
    """ROOT/pictures/NAME, made once per run by make(path)."""
    path = picture_path(name)
    if not os.path.exists(path):
        make(path)
    return path


def halves_image(width, height, left=(0, 0, 0), right=(255, 255, 255), mode="RGB"):
    im = Image.new(mode, (width, height), left)
    im.paste(right, (width // 2, 0, width, height))
    return im


def halves(width, height, ext="png", **save):
    """Left half black, right half white."""
    return made(f"halves-{width}x{height}.{ext}",
                lambda p: halves_image(width, height).save(p, **save))


def portrait():
    """480 by 640, top half white, bottom half black."""
    def make(path):
        im = Image.new("RGB", (480, 640), (0, 0, 0))
        im.paste((255, 255, 255), (0, 0, 480, 320))
        im.save(path)
    return made("portrait-480x640.png", make)


def animation(ext="gif"):
    """Two frames: white, then black."""
    def make(path):
        frames = [Image.new("RGB", (40, 30), c) for c in [(255, 255, 255), (0, 0, 0)]]
        extra = {"lossless": True} if ext == "webp" else {"loop": 0}
        frames[0].save(path, save_all=True, append_images=frames[1:], duration=200, **extra)
    return made(f"anim.{ext}", make)


def see_through():
    """60 by 40, the left half transparent, the right half opaque white."""
    def make(path):
        im = Image.new("RGBA", (60, 40), (0, 0, 0, 0))
        im.paste((255, 255, 255, 255), (30, 0, 60, 40))
        im.save(path)
    return made("clear.png", make)


def checkerboard():
    """400 by 100, black and white pixels in turn."""
    def make(path):
        im = Image.new("RGB", (400, 100))
        im.putdata([(255, 255, 255) if (x + y) % 2 else (0, 0, 0)
                    for y in range(100) for x in range(400)])
        im.save(path)
    return made("checker.png", make)


def png_file(width, height, colour_type, depth, idat):
    """A PNG of the given compressed image data."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def png_bytes(width, height, rows, colour_type, depth, interlace=False, chunks=()):
    """A PNG written here, for the kinds Pillow does not write (interlaced, 16-bit colour):
    rows[y][x] is a pixel's bytes."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    passes = ([(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
               (1, 0, 2, 2), (0, 1, 1, 2)] if interlace else [(0, 0, 1, 1)])
    raw = bytearray()
    for x0, y0, dx, dy in passes:
        columns = range(x0, width, dx)
        if not columns:
            continue
        for y in range(y0, height, dy):
            raw += b"\0" + b"".join(rows[y][x] for x in columns)
    ihdr = struct.pack(">IIBBBBB", width, height, depth, colour_type, 0, 0, 1 if interlace else 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + b"".join(chunk(k, d) for k, d in chunks)
            + chunk(b"IDAT", zlib.compress(bytes(raw))) + chunk(b"IEND", b""))


def lzw_uncompressed(indices):
    """GIF image data of 8-bit indices: a clear code before every 250 literals keeps every
    code 9 bits wide, so no string table is needed."""
    codes = []
    for i, v in enumerate(indices):
        if i % 250 == 0:
            codes.append(256)
        codes.append(v)
    codes.append(257)
    bits = 0
    nbits = 0
    out = bytearray()
    for c in codes:
        bits |= c << nbits
        nbits += 9
        while nbits >= 8:
            out.append(bits & 0xff)
            bits >>= 8
            nbits -= 8
    if nbits:
        out.append(bits & 0xff)
    blocks = bytearray([8])
    for at in range(0, len(out), 255):
        piece = out[at:at + 255]
        blocks += bytes([len(piece)]) + piece
    return bytes(blocks + b"\0")


def gif_bytes(signature, screen, frame, palette, indices, transparent=None):
    """A GIF of one image of 8-bit indices on a screen, with a global map of 256 colours."""
    sw, sh = screen
    left, top, w, h = frame
    table = b"".join(bytes(c) for c in palette) + b"\0\0\0" * (256 - len(palette))
    data = signature + struct.pack("<HHBBB", sw, sh, 0xf7, 0, 0) + table
    if transparent is not None:
        data += b"\x21\xf9\x04" + bytes([1, 0, 0, transparent, 0])
    data += b"," + struct.pack("<HHHHB", left, top, w, h, 0) + lzw_uncompressed(indices)
    return data + b";"


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)
    return path


def jpeg_with_orientation(orientation):
    """The 64 by 32 halves as a JPEG whose EXIF orientation tag says how to turn it."""
    def make(path):
        exif = Image.Exif()
        exif[0x0112] = orientation
        halves_image(64, 32).save(path, quality=95, exif=exif.tobytes())
    return made(f"turned-{orientation}.jpg", make)


# The oracle: what pictyr-fit must print for a picture, worked out here from Pillow's
# pixels: shrunk to at most the frame, each pixel the mean of the pixels it covers (columns
# x * w // W, rows the same), enlarged to the frame by repeating pixels, then pictyr's
# brightness (r + g + b) / 3 and ramp.

def oracle_image(path):
    """Pillow's reading of a picture: its first frame, upright."""
    from PIL import ImageOps
    im = Image.open(path)
    im.seek(0)
    return ImageOps.exif_transpose(im)


def oracle_rows(im, gx, gy, background=(0, 0, 0)):
    if isinstance(im, str):
        im = oracle_image(im)
    if im.mode.startswith("I"):  # 16-bit grey: to 8 bits, rounded as the decoder does
        im = im.point(lambda v: v / 257 + 0.5).convert("L")
    rgba = im.convert("RGBA")
    w, h = rgba.size
    sw, sh = min(w, gx), min(h, gy)
    px = rgba.load()
    sums = [[[0, 0, 0, 0] for _ in range(sw)] for _ in range(sh)]
    for y in range(h):
        row = sums[y * sh // h]
        for x in range(w):
            r, g, b, a = px[x, y]
            s = row[x * sw // w]
            for i, (c, bg) in enumerate(zip((r, g, b), background)):
                s[i] += (c * a + bg * (255 - a) + 127) // 255
            s[3] += 1
    chars = [[kRamp[(sum((v + n // 2) // n for v in (r, g, b)) // 3) >> 4]
              for r, g, b, n in row] for row in sums]
    return ["".join(chars[y * sh // gy][x * sw // gx] for x in range(gx)) for y in range(gy)]


def expected_frame(pw, ph, cols, rows, printing):
    """The frame (columns, rows) for a picture of pw by ph on a cols by rows terminal
    (rows None: free), worked out with real numbers: one column kept free; the blank line and
    the wrapped prompt with its cursor (or, printing, a line for the shell) off the rows;
    cells twice as high as wide; at least one cell each way."""
    box_cols = max(cols - 1, 1)
    if rows is None:
        box_rows = kMaxRows
    elif printing:
        box_rows = rows - 1
    else:
        box_rows = rows - 1 - math.ceil((len(kPrompt) - 1 + 1) / cols)
    box_rows = max(box_rows, 1)
    per_row = 2 * pw / ph
    gx = math.floor(box_rows * per_row + 0.5)
    if gx <= box_cols:
        return max(gx, 1), box_rows
    return box_cols, max(min(math.floor(box_cols / per_row + 0.5), box_rows), 1)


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

    def fit(self, *args, stdin=b"", env=None, program=None, timeout=60):
        return run(self, [program or os.path.join(BIN, "pictyr-fit"), *args], cwd=self.cwd,
                   env=env or self.env, stdin=stdin, timeout=timeout)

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

    def printed(self, *args, env=None, stdin=b""):
        status, out, err = self.fit("-p", *args, env=env, stdin=stdin)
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

    def assertNear(self, have, want, steps, what):
        """Two frames of the same size whose characters differ by at most `steps` places
        of the ramp (for lossy formats)."""
        self.assertEqual([len(r) for r in have], [len(r) for r in want], what)
        for y, (a, b) in enumerate(zip(have, want)):
            for x, (ca, cb) in enumerate(zip(a, b)):
                if abs(kRamp.index(ca) - kRamp.index(cb)) > steps:
                    self.fail(f"{what}: row {y} column {x}: have {a!r}, want {b!r}")


def columns_of(frame):
    return ["".join(r[i] for r in frame) for i in range(len(frame[0]))]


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
        self.assertSplit(columns_of(frame), "W", ".", gy)

    def test_animation_shows_its_first_frame(self):
        for ext in ["gif", "webp"]:
            with self.subTest(ext):
                frame = self.view("-s", "80x24", animation(ext))
                self.assertFrame(frame, expected_frame(40, 30, 80, 24, False))
                self.assertEqual(set("".join(frame)), {"W"})

    def test_transparency_on_the_background(self):
        gx, _ = expected_frame(60, 40, 80, 24, False)
        self.assertSplit(self.view("-s", "80x24", see_through()), ".", "W", gx)
        for colour in ["white", "#FFFFFF", "#ffffff"]:
            with self.subTest(colour):
                frame = self.view("-s", "80x24", "-b", colour, see_through())
                self.assertEqual(set("".join(frame)), {"W"})
        frame = self.view("-s", "80x24", "-b#000000", see_through())
        self.assertSplit(frame, ".", "W", gx)


class Print(FitTest):
    """-p prints the picture's rows and nothing else, fitted the same way, each character the
    mean of the pixels it covers."""

    def test_halves(self):
        self.assertHalvesFit(self.printed, [(80, 24), (120, 40), (30, 10)], True)

    def test_pixels_against_the_oracle(self):
        # Pictures of few colours are shown exactly, so each character is the oracle's.
        def blocks(path):
            # 160x80 in blocks of 4x8 pixels of 200 colours: each character of a 40x10
            # frame covers one block, so the means are the colours themselves.
            colours = [((i * 67) % 256, (i * 151) % 256, (i * 29) % 256) for i in range(200)]
            im = Image.new("RGB", (160, 80))
            im.putdata([colours[(x // 4 * 7 + y // 8 * 13) % 200]
                        for y in range(80) for x in range(160)])
            im.save(path)

        cases = [("400x100 halves", halves(400, 100), "80x24"),
                 ("checkerboard", checkerboard(), "80x24"),
                 ("checkerboard, odd", checkerboard(), "37x9"),
                 ("colour blocks", made("blocks.png", blocks), "41x11"),
                 ("halves enlarged", halves(6, 2), "80x24")]
        for what, path, size in cases:
            with self.subTest(what):
                rows = self.printed("-s", size, path)
                w, h = Image.open(path).size
                gx, gy = expected_frame(w, h, *map(int, size.split("x")), True)
                self.assertEqual(rows, oracle_rows(path, gx, gy))

    def test_checkerboard_is_averaged_not_sampled(self):
        rows = self.printed("-s", "80x24", checkerboard())
        self.assertLessEqual(set("".join(rows)), set("tI"), rows)

    def test_width_alone_keeps_the_aspect(self):
        # (-s, COLUMNS, the width fitted to): 0 is the terminal's, at most 1000 wide
        for size, columns, cols in [("100", "60", 100), ("100x0", "60", 100), ("0", "60", 60),
                                    ("0", "5000", 1000)]:
            with self.subTest(size=size, columns=columns):
                env = dict(self.env, COLUMNS=columns, LINES="10")
                frame = self.printed("-s", size, halves(4000, 3000), env=env)
                self.assertFrame(frame, expected_frame(4000, 3000, cols, None, True))

    def test_orientation_tag_turns_the_picture(self):
        # Shown upright, the 64x32 halves are 32x64; each orientation puts black where the
        # tag says: (tag, black above / left / below / right).
        for tag, black in [(1, "left"), (2, "right"), (3, "right"), (4, "left"), (5, "above"),
                           (6, "above"), (7, "below"), (8, "below")]:
            for printing in [True, False]:
                with self.subTest(tag=tag, printing=printing):
                    path = jpeg_with_orientation(tag)
                    frame = (self.printed if printing else self.view)("-s", "80x24", path)
                    pw, ph = (64, 32) if tag <= 4 else (32, 64)
                    gx, gy = expected_frame(pw, ph, 80, 24, printing)
                    self.assertFrame(frame, (gx, gy))
                    lines, cells = (frame, gx) if black in ("left", "right") else \
                        (columns_of(frame), gy)
                    dark, bright = (".", "W") if black in ("left", "above") else ("W", ".")
                    self.assertSplit(lines, dark, bright, cells)

    def test_inverse_and_auto_level(self):
        # Greys 100 (left) and 150 (right): -i inverts the ramp; -a stretches the range
        # seen to the whole ramp (pictyr's focus mode).
        def greys(path):
            halves_image(64, 32, (100, 100, 100), (150, 150, 150)).save(path)
        path = made("greys.png", greys)
        gx, gy = expected_frame(64, 32, 80, 24, True)
        left = sum(1 for x in range(gx) if x * 64 // gx < 32)  # pixels repeated
        for flags, dark, bright in [([], "i", "Y"), (["-i"], "Y", "i"), (["-a"], ".", "W"),
                                    (["-a", "-i"], "W", ".")]:
            with self.subTest(flags=flags):
                frame = self.printed("-s", "80x24", *flags, path)
                self.assertFrame(frame, (gx, gy))
                if "-a" in flags:  # 8x16 cells: the split within one cell
                    self.assertSplit(frame, dark, bright, gx)
                else:
                    self.assertEqual(set(frame), {dark * left + bright * (gx - left)})

    def test_jpeg_scale_from_the_larger_ratio(self):
        # 600x100 in stripes 4 pixels wide: at 80x24 the frame is 79x7, so the decoder must
        # keep at least 79 columns: scale 1/4, 150x25 (the width's ratio), not 1/8, 75x13
        # (the height's). Pillow's draft mode decodes at the same scale with the same library.
        def stripes(path):
            im = Image.new("L", (600, 100))
            im.putdata([255 if (x // 4) % 3 == 0 else 0 for y in range(100) for x in range(600)])
            im.save(path, quality=100)
        path = made("stripes.jpg", stripes)
        rows = self.printed("-s", "80x24", path)
        self.assertFrame(rows, (79, 7))
        im = Image.open(path)
        im.draft("L", (79, 7))
        self.assertEqual(im.size, (150, 25))
        self.assertEqual(rows, oracle_rows(im, 79, 7))

    def test_one_character_of_the_most_pixels(self):
        # 16384x16384 white (the most pixels taken) in one character: the sum of 2^28
        # pixels of 255 does not fit 32 bits.
        def white(path):
            row = b"\0" + b"\xff" * 16384
            z = zlib.compressobj(1)
            data = b"".join(z.compress(row) for _ in range(16384)) + z.flush()
            write(path, png_file(16384, 16384, 0, 8, data))
        rows = self.printed("-s", "2x2", made("white.png", white))
        self.assertEqual(rows, ["W"])

    def test_portrait_and_animation(self):
        frame = self.printed("-s", "80x24", portrait())
        self.assertFrame(frame, expected_frame(480, 640, 80, 24, True))
        frame = self.printed("-s", "80x24", animation())
        self.assertEqual(set("".join(frame)), {"W"})

    def test_several_pictures(self):
        a = halves(64, 32)
        b = portrait()
        status, out, err = self.fit("-p", "-s", "40x12", a, b)
        self.assertEqual((status, err), (0, ""))
        one = self.printed("-s", "40x12", a)
        two = self.printed("-s", "40x12", b)
        self.assertEqual(out, f"==> {a} <==\n" + "\n".join(one) + f"\n\n==> {b} <==\n"
                         + "\n".join(two) + "\n")


class Sizes(FitTest):
    """-s's forms and the edges of the fitting rule."""

    def test_size_forms(self):
        want = self.printed("-s", "80x24", halves(400, 100))
        for args in (["-s80x24"], ["-s", "080x24"], ["-s", "80x024"], ["-s0080x24"]):
            with self.subTest(args=args):
                self.assertEqual(self.printed(*args, halves(400, 100)), want)
        for size in ["00080x24", "80x00024", "1001x24", "80x1001", "80x", "x24", "80by24", "-1x5",
                     "8 0x24", "", "80x24x3"]:
            with self.subTest(size=size):
                status, out, err = self.fit("-p", "-s", size, halves(400, 100))
                self.assertEqual((status, out), (2, ""))
                self.assertEqual(err, f"pictyr-fit: bad size {size}: want COLSxROWS or COLS, "
                                 "numbers up to 1000; try pictyr-fit --help\n")

    def test_width_alone_leaves_the_height_free(self):
        # A tower 10 wide and 1000 high at 100 columns: as high as the aspect makes it.
        tower = made("tower.png", lambda p: Image.new("RGB", (10, 1000), (255, 255, 255)).save(p))
        for size in ["100", "100x0"]:
            with self.subTest(size=size):
                frame = self.printed("-s", size, tower)
                self.assertFrame(frame, (20, 1000))
                self.assertFrame(frame, expected_frame(10, 1000, 100, None, True))

    def test_prompt_wrapping_and_tiny_terminals(self):
        # Interactively the prompt (70 characters with the cursor) wraps on narrow terminals
        # and takes its lines off the rows; 1 row or column still gives a frame of 1 cell.
        tall = made("tall.png", lambda p: Image.new("RGB", (2, 1000), (255, 255, 255)).save(p))
        post = made("post.png", lambda p: Image.new("RGB", (60, 1000), (255, 255, 255)).save(p))
        cases = [(portrait(), 69, 24, (32, 21)), (portrait(), 70, 24, (33, 22)),
                 (tall, 23, 40, (1, 35)), (tall, 3, 200, (1, 175)), (halves(64, 32), 80, 1, None),
                 (halves(64, 32), 80, 2, None), (halves(64, 32), 1, 24, None),
                 (halves(64, 32), 1, 1, None), (halves(64, 32), 2, 3, None),
                 (post, 1, 24, None), (post, 2, 24, None)]
        for path, cols, rows, pinned in cases:
            pw, ph = Image.open(path).size
            if pinned:
                self.assertEqual(expected_frame(pw, ph, cols, rows, False), pinned)
            for printing in [False, True]:
                with self.subTest(picture=(pw, ph), terminal=(cols, rows), printing=printing):
                    args = ("-s", f"{cols}x{rows}", path)
                    frame = self.printed(*args) if printing else self.view(*args)
                    self.assertFrame(frame, expected_frame(pw, ph, cols, rows, printing))

    def test_panorama_and_tower(self):
        pano = made("pano.png", lambda p: halves_image(1600, 10).save(p))
        frame = self.printed("-s", "80x24", pano)
        self.assertFrame(frame, (79, 1))
        self.assertSplit(frame, ".", "W", 79)
        frame = self.view("-s", "80x24", pano)
        self.assertFrame(frame, (79, 1))
        tower = made("thin.png", lambda p: Image.new("RGB", (1, 3000), (255, 255, 255)).save(p))
        self.assertFrame(self.printed("-s", "80x24", tower), (1, 23))


class Formats(FitTest):
    """Each format and its kinds, through its library, against Pillow's reading of it."""

    def check(self, path, size="80x24", steps=0, background=(0, 0, 0), args=()):
        rows = self.printed("-s", size, *args, path)
        w, h = Image.open(path).size
        want = oracle_rows(path, len(rows[0]), len(rows), background)
        if steps:
            self.assertNear(rows, want, steps, path)
        else:
            self.assertEqual(rows, want)
        return rows

    def test_formats(self):
        im = halves_image(96, 40)
        im.paste((104, 104, 104), (0, 0, 48, 20))  # the top left quarter grey: no symmetry
        # (format, options, ramp steps allowed off the oracle: lossy formats 1)
        cases = [("PNG", {}, 0), ("JPEG", {"quality": 95}, 1), ("WEBP", {"lossless": True}, 0),
                 ("TIFF", {}, 0), ("TIFF", {"compression": "tiff_lzw"}, 0),
                 ("TIFF", {"compression": "tiff_adobe_deflate"}, 0), ("GIF", {}, 0)]
        for i, (kind, options, steps) in enumerate(cases):
            with self.subTest(kind=kind, options=options):
                path = picture_path(f"kind-{i}.bmp")  # the name says nothing of the format
                im.save(path, format=kind, **options)
                self.check(path, steps=steps)

    def test_large_webp_scaled_by_its_library(self):
        # Above a megapixel libwebp's own scaler averages the picture down to the shrink.
        path = made("large.webp", lambda p: halves_image(1600, 1000).save(p, lossless=True))
        rows = self.printed("-s", "80x24", path)
        self.assertFrame(rows, expected_frame(1600, 1000, 80, 24, True))
        self.assertSplit(rows, ".", "W", len(rows[0]))

    def test_jpeg_kinds(self):
        def grey(path):
            halves_image(96, 40, 0, 255, "L").save(path, format="JPEG", quality=95)

        def cmyk(path):
            # Adobe's inverted CMYK, as Pillow writes it: black ink on the left.
            halves_image(96, 40, (0, 0, 0, 255), (0, 0, 0, 0), "CMYK").save(
                path, format="JPEG", quality=95)

        def colour(path):
            im = Image.new("RGB", (96, 40), (255, 0, 0))
            im.paste((0, 0, 255), (48, 0, 96, 40))
            im.save(path, format="JPEG", quality=95)
        for name, make in [("grey", grey), ("cmyk", cmyk), ("colour", colour)]:
            with self.subTest(name):
                rows = self.check(made(f"{name}.jpg", make), steps=1)
                if name == "cmyk":
                    self.assertSplit(rows, ".", "W", len(rows[0]))

    def test_png_kinds(self):
        w, h = 37, 23  # odd sizes, so that interlaced passes end part-way
        grey16 = [[struct.pack(">H", (x * 65535) // (w - 1)) for x in range(w)] for y in range(h)]
        rgba16 = [[struct.pack(">HHHH", 65535 * (x > w // 2), 30000, 9000 * (y % 7),
                               65535 if x % 3 else 20000) for x in range(w)] for y in range(h)]
        rgb8 = [[bytes([(x * 40) % 256, (y * 11) % 256, (x * y) % 256]) for x in range(w)]
                for y in range(h)]
        palette = [[bytes([(x // 4 + y // 4) % 4]) for x in range(w)] for y in range(h)]
        plte = (b"PLTE", bytes([0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255]))
        trns = (b"tRNS", bytes([255, 0, 255, 128]))
        cases = [("grey16", grey16, 0, 16, []), ("rgba16", rgba16, 6, 16, []),
                 ("rgb8", rgb8, 2, 8, []), ("palette-trns", palette, 3, 8, [plte, trns])]
        for name, rows, colour_type, depth, chunks in cases:
            for interlace in [False, True]:
                for background, flag in [((0, 0, 0), "black"), ((255, 255, 255), "white")]:
                    with self.subTest(name=name, interlace=interlace, background=flag):
                        path = write(picture_path(f"{name}-{interlace}.png"),
                                     png_bytes(w, h, rows, colour_type, depth, interlace, chunks))
                        Image.open(path).load()  # the oracle reads it: a sound fixture
                        # Many colours are dithered: within a step of the oracle.
                        self.check(path, "50x30", 1, background, ("-b", flag))

    def test_gif89a_transparent_first_frame_on_its_screen(self):
        # A 60x20 screen; the first image covers columns 11-50, rows 5-14: white at its
        # left and right quarters, the transparent colour between. The rest of the screen
        # is background; shrunk 2 to 1 across, the image's first and last columns share a
        # pixel with the screen's margins.
        w, h = 40, 10
        indices = [1 if x < 10 or x >= 30 else 2 for y in range(h) for x in range(w)]
        data = gif_bytes(b"GIF89a", (60, 20), (11, 5, w, h), [(0, 0, 0), (255, 255, 255),
                                                              (255, 0, 0)], indices, 2)
        path = write(picture_path("screen89a.gif"), data)
        for flag, background in [("black", (0, 0, 0)), ("white", (255, 255, 255))]:
            for size, frame in [("61x31", (60, 10)), ("31x31", (30, 5))]:
                with self.subTest(background=flag, size=size):
                    rows = self.printed("-s", size, "-b", flag, path)
                    self.assertFrame(rows, frame)
                    im = Image.new("RGB", (60, 20), background)
                    im.paste((255, 255, 255), (11, 5, 21, 15))
                    im.paste((255, 255, 255), (41, 5, 51, 15))
                    self.assertEqual(rows, oracle_rows(im, *frame))


    def test_corpus_gifs_against_the_oracle(self):
        # The shared corpus of real GIFs: each that Pillow reads is shown exactly at a
        # frame of two columns a pixel (enlarged, never shrunk, so its colours stay).
        corpus = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                              "shared", "corpus")
        if not os.path.isdir(corpus):
            self.skipTest(f"no corpus at {corpus}")
        checked = 0
        for name in sorted(os.listdir(corpus)):
            path = os.path.join(corpus, name)
            try:
                im = oracle_image(path)
                im.load()
            except Exception:
                continue  # Pillow refuses it: no oracle
            w, h = im.size
            if 2 * w + 1 > 1000 or h + 1 > 1000:
                continue
            with self.subTest(name):
                rows = self.printed("-s", f"{2 * w + 1}x{h + 1}", path)
                self.assertEqual(rows, oracle_rows(im, 2 * w, h))
                checked += 1
        self.assertGreater(checked, 10)

    def test_gif87a_that_giflib_refuses(self):
        # 4x2, minimum code size 2: a clear code, then the pixels 0 and 1 and the end code,
        # three of eight pixels. giflib refuses a picture cut short; pictyr shows what it has,
        # and is given the file as it is.
        palette = bytes([0, 0, 0, 255, 255, 255, 128, 128, 128, 60, 60, 60])
        # codes 4, 0, 1, 5 of 3 bits each, least significant first
        data = (b"GIF87a" + struct.pack("<HHBBB", 4, 2, 0x81, 0, 0) + palette + b","
                + struct.pack("<HHHHB", 0, 0, 4, 2, 0) + bytes([2, 2, 0x44, 0x0a, 0]) + b";")
        path = write(os.path.join(self.cwd, "short.gif"), data)
        gx, gy = expected_frame(4, 2, 20, 5, True)
        _, out, _ = run(self, [os.path.join(BIN, "pictyr"), path, str(gx), str(gy)],
                        cwd=self.cwd, env=self.env, stdin=b"v\n")
        want = out.split(kPrompt)[1][1:] + "\n"  # the frame pictyr draws at that size
        self.assertRegex(want, r"^[.W]+\n")
        status, out, err = self.fit("-p", "-s", "20x5", "short.gif")
        self.assertEqual((status, out), (0, want))
        self.assertEqual(err, "pictyr-fit: short.gif: Image EOF detected before image complete; "
                         "pictyr shows it as it is, not resized\n")
        self.assertNoTemporaryFiles()


class Hostile(FitTest):
    """Files that are no picture of the eight formats, whatever their names say, are refused at
    once by their content; nothing but the named file is opened, and nothing is run."""

    def traced(self, *args):
        """Runs pictyr-fit under strace (where it is installed): returns the run and the
        programs executed and files opened."""
        strace = shutil.which("strace")
        if not strace:
            return self.fit(*args), None
        log = os.path.join(self.dir, "trace")
        # The leak checker cannot run under a tracer.
        env = dict(self.env, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        result = run(self, [strace, "-f", "-qq", "-o", log, "-e", "trace=execve,open,openat",
                            os.path.join(BIN, "pictyr-fit"), *args], cwd=self.cwd, env=env)
        with open(log) as f:
            return result, f.read()

    def assertOpenedOnly(self, trace, allowed):
        if trace is None:
            return
        execs = re.findall(r'execve\("([^"]*)"', trace)
        self.assertEqual(execs, [os.path.join(BIN, "pictyr-fit")], trace)
        for path in re.findall(r'open(?:at)?\((?:AT_FDCWD, )?"([^"]*)"', trace):
            if path.startswith(("/lib", "/usr/lib", "/etc/ld.so")) or path in allowed or \
                    path == "/dev/tty" or path.startswith(self.tmp):
                continue
            if SANITIZED and path.startswith("/proc/self/"):  # the sanitizers' own
                continue
            # libnuma (loaded with libheif's x265) reads these as it loads.
            if path in kLibnumaReads or path.startswith("/sys/devices/system/node/"):
                continue
            self.fail(f"{path} opened:\n{trace}")

    def test_refused_by_content(self):
        target = halves(64, 32)  # another local picture, that a file names
        svg = (f'<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/'
               f'xlink" width="64" height="32"><image xlink:href="{target}" width="64" '
               f'height="32"/></svg>\n').encode()
        iff = b"FORM" + struct.pack(">I", 40) + b"ILBMBMHD" + struct.pack(">I", 20) + bytes(20)
        cases = [("x.ai", b"{} loop\n"), ("x.epsi", b"%!PS-Adobe-3.0 EPSF-3.0\n{} loop\n"),
                 ("holiday.jpg", svg), ("iff.jpg", iff), ("junk.jxr", bytes(range(256))),
                 ("bmp.png", b"BM" + bytes(60)), ("riff.webp", b"RIFF\x10\0\0\0WAVEfmt ")]
        for name, data in cases:
            with self.subTest(name):
                write(os.path.join(self.cwd, name), data)
                began = time.monotonic()
                (status, out, err), trace = self.traced("-p", name)
                self.assertLess(time.monotonic() - began, 10)
                self.assertEqual((status, out, err), (1, "", f"pictyr-fit: {name}: {kNotAPicture}\n"))
                self.assertOpenedOnly(trace, {name})
                self.assertNoTemporaryFiles()

    def test_huge_declared_sizes(self):
        # A 50000x50000 PNG (1-bit grey, its rows all zero) and a 35-byte GIF declaring
        # 65535x65535: refused before their pixels are read, the size in the message.
        def huge_png(path):
            row = b"\0" * (1 + 50000 // 8)
            z = zlib.compressobj(9)
            data = b"".join(z.compress(row) for _ in range(50000)) + z.flush()
            write(path, png_file(50000, 50000, 0, 1, data))
        gif = (b"GIF89a" + struct.pack("<HHBBB", 65535, 65535, 0x80, 0, 0) + bytes(6)
               + b"," + struct.pack("<HHHHB", 0, 0, 65535, 65535, 0) + b"\x02\x02\x4c\x01\x00;")
        cases = [(made("huge.png", huge_png), "50000x50000"),
                 (write(picture_path("huge.gif"), gif), "65535x65535")]
        for path, size in cases:
            for args in (["-p"], []):
                with self.subTest(path=path, args=args):
                    began = time.monotonic()
                    status, out, err = self.fit(*args, "-s", "80x24", path)
                    self.assertLess(time.monotonic() - began, 5)
                    self.assertEqual((status, out), (1, ""))
                    self.assertEqual(err, f"pictyr-fit: {path}: cannot read this picture: the "
                                     f"picture is {size}, larger than pictyr-fit takes (at most "
                                     "65535 a side and 268435456 pixels)\n")
                    self.assertNoTemporaryFiles()

    def test_corrupt_pictures_fail_cleanly(self):
        # Each format cut short or with its data spoilt: a picture or one line, never a
        # crash or a hang.
        for ext, options in [("png", {}), ("jpg", {}), ("gif", {}), ("webp", {}), ("tif", {})]:
            data = open(halves(96, 40, ext, **options), "rb").read()
            for cut in [len(data) // 2, 40, 20]:
                with self.subTest(ext=ext, cut=cut):
                    path = write(os.path.join(self.cwd, f"cut.{ext}"), data[:cut])
                    status, out, err = self.fit("-p", "-s", "80x24", path)
                    self.assertIn(status, (0, 1), err)
                    if status == 1:
                        self.assertEqual(out, "")
                        self.assertRegex(err, r"^pictyr-fit: .*\S\n$")
                    self.assertNoTemporaryFiles()


class Input(FitTest):
    """What the name may be: standard input, several files, and things that are no file."""

    def test_standard_input(self):
        path = halves(64, 32)
        want = self.printed("-s", "40x12", path)
        with open(path, "rb") as f:
            data = f.read()
        for args in (["-"], []):
            with self.subTest(args=args):
                self.assertEqual(self.printed("-s", "40x12", *args, stdin=data), want)
        # The viewer on standard input, with no terminal for the commands: pictyr gets none.
        status, out, err = self.fit("-s", "40x12", "-", stdin=data)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.endswith(kPrompt + kEnd), out)
        self.assertNoTemporaryFiles()

    def test_not_files(self):
        fifo = os.path.join(self.cwd, "fifo")
        os.mkfifo(fifo)
        write(os.path.join(self.cwd, "empty.png"), b"")
        os.symlink("nowhere", os.path.join(self.cwd, "dangling.png"))
        cases = [("fifo", "fifo: is a FIFO, not a picture file (pipe it into pictyr-fit - instead)"),
                 ("/dev/zero", "/dev/zero: is a device, not a picture file"),
                 (".", ".: is a folder, not a picture"),
                 ("empty.png", "empty.png: the file is empty"),
                 ("dangling.png", "dangling.png: a link to nothing"),
                 ("missing.png", "missing.png: no such file"),
                 ("new\nline\x1b[2J.png", "new\\nline\\x1b[2J.png: no such file")]
        for name, message in cases:
            for args in (["-p"], []):
                with self.subTest(name=name, args=args):
                    began = time.monotonic()
                    status, out, err = self.fit(*args, name, timeout=10)
                    self.assertLess(time.monotonic() - began, 5)
                    self.assertEqual((status, out, err), (1, "", f"pictyr-fit: {message}\n"))
                    self.assertNoTemporaryFiles()

    def test_unreadable_file(self):
        if os.geteuid() == 0:
            self.skipTest("run as root, who reads every file")
        path = os.path.join(self.cwd, "secret.png")
        shutil.copy(halves(64, 32), path)
        os.chmod(path, 0)
        status, out, err = self.fit("-p", "secret.png")
        self.assertEqual((status, out, err),
                         (1, "", "pictyr-fit: secret.png: cannot be read (permission denied)\n"))

    def test_one_bad_picture_among_several(self):
        status, out, err = self.fit("-p", "-s", "40x12", "missing.png", halves(64, 32))
        self.assertEqual(status, 1)
        self.assertEqual(err, "pictyr-fit: missing.png: no such file\n")
        self.assertEqual(out.split("\n")[:2], ["==> missing.png <==", ""])
        self.assertIn(f"==> {halves(64, 32)} <==\n", out)

    def test_two_pictures_in_pipe_mode(self):
        # Each picture is a session of its own; the commands come from the same input.
        status, out, err = self.fit("-s", "80x24", halves(64, 32), portrait(), stdin=b"q\nq\n")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(out.count(kEnd), 2, out)
        for pw, ph in [(64, 32), (480, 640)]:
            gx, gy = expected_frame(pw, ph, 80, 24, False)
            size = f"Width = {8 * gx}, Height = {16 * gy}"
            self.assertEqual(out.count(f'Signature = "GIF87a", {size}'), 1, out)
        self.assertNoTemporaryFiles()


class Terminal(FitTest):
    """The size without -s: the terminal's window size (here in tmux), else COLUMNS and LINES,
    else 80x24."""

    def test_size_from_the_environment(self):
        cases = [({}, (80, 24)), ({"COLUMNS": "100", "LINES": "30"}, (100, 30)),
                 ({"COLUMNS": "50"}, (50, 24)), ({"COLUMNS": "wide", "LINES": "0"}, (80, 24))]
        for extra, (cols, rows) in cases:
            with self.subTest(env=extra):
                frame = self.printed(halves(4000, 3000), env=dict(self.env, **extra))
                self.assertFrame(frame, expected_frame(4000, 3000, cols, rows, True))

    def test_window_size_in_tmux(self):
        tmux = shutil.which("tmux")
        if not tmux:
            self.skipTest("tmux not found: install the Debian package tmux")
        sock = os.path.join(self.dir, "tmux.sock")
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            f.write("set -g status off\nset -g remain-on-exit on\n")
        env = dict(self.env, TERM="xterm", COLUMNS="50", LINES="10")
        out = os.path.join(self.dir, "out")
        command = f"exec '{BIN}/pictyr-fit' -p '{halves(4000, 3000)}' > '{out}'"
        base = [tmux, "-S", sock, "-f", conf]
        status, _, err = run(self, base + ["new-session", "-d", "-x", "100", "-y", "30", command],
                             cwd=self.cwd, env=env)
        self.assertEqual(status, 0, err)
        try:
            deadline = time.monotonic() + 30
            while True:
                _, dead, _ = run(self, base + ["display-message", "-p", "#{pane_dead}"],
                                 cwd=self.cwd, env=env)
                if dead.strip() == "1":
                    break
                self.assertLess(time.monotonic(), deadline, "pictyr-fit never ended")
                time.sleep(0.1)
        finally:
            run(self, base + ["kill-server"], cwd=self.cwd, env=env)
        with open(out) as f:
            frame = f.read().rstrip("\n").split("\n")
        self.assertFrame(frame, expected_frame(4000, 3000, 100, 30, True))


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
    """What pictyr is given: a stand-in pictyr beside the program keeps its arguments, its
    working folder and the GIF for a look."""

    def stub(self, body):
        stub_bin = os.path.join(self.dir, "bin")
        os.makedirs(stub_bin, exist_ok=True)
        shutil.copy(os.path.join(BIN, "pictyr-fit"), stub_bin)
        with open(os.path.join(stub_bin, "pictyr"), "w") as f:
            f.write("#!/bin/sh\n" + body)
        os.chmod(os.path.join(stub_bin, "pictyr"), 0o755)
        return os.path.join(stub_bin, "pictyr-fit")

    def test_gif87a_without_extensions(self):
        seen = os.path.join(self.dir, "seen")
        program = self.stub(f"mkdir '{seen}' || exit 9\n"
                            f"printf '%s\\n' \"$@\" \"$(pwd -P)\" >'{seen}/args'\n"
                            f"readlink pictyrs >'{seen}/link'\n"
                            f"cp -- \"$1\" '{seen}/picture.gif'\n")
        cases = [("halves.png", halves(64, 32), (64, 32)), ("anim.gif", animation(), (40, 30)),
                 ("clear.png", see_through(), (60, 40))]
        for name, picture, (pw, ph) in cases:
            with self.subTest(name):
                shutil.rmtree(seen, True)
                shutil.copy(picture, os.path.join(self.cwd, name))
                status, out, err = self.fit("-s", "80x24", name, program=program)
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

    def test_what_print_mode_asks_of_pictyr(self):
        # -p: max mode on a GIF of one pixel a character; -i: the i command on it; -a:
        # focus mode (f) on pictyr's full cells of 8x16 pixels, then i for -a -i.
        seen = os.path.join(self.dir, "seen")
        program = self.stub(f"mkdir '{seen}' || exit 9\n"
                            f"printf '%s\\n' \"$@\" >'{seen}/args'\n"
                            f"cat >'{seen}/stdin'\n"
                            f"cp -- \"$1\" '{seen}/picture.gif'\n")
        gx, gy = expected_frame(64, 32, 80, 24, True)
        cases = [([], ["M"], b"", (gx, gy)), (["-i"], [str(gx), str(gy)], b"i\n", (gx, gy)),
                 (["-a"], [str(gx), str(gy)], b"f\n", (8 * gx, 16 * gy)),
                 (["-a", "-i"], [str(gx), str(gy)], b"f\ni\n", (8 * gx, 16 * gy))]
        shutil.copy(halves(64, 32), os.path.join(self.cwd, "h.png"))
        for flags, args, stdin, size in cases:
            with self.subTest(flags=flags):
                shutil.rmtree(seen, True)
                status, out, err = self.fit("-p", "-s", "80x24", *flags, "h.png", program=program)
                self.assertEqual((status, out), (1, ""))  # the stand-in printed no frame
                with open(os.path.join(seen, "args")) as f:
                    self.assertEqual(f.read().split("\n")[:-1], ["h.png", *args])
                with open(os.path.join(seen, "stdin"), "rb") as f:
                    self.assertEqual(f.read(), stdin)
                with open(os.path.join(seen, "picture.gif"), "rb") as f:
                    data = f.read(10)
                self.assertEqual((data[6] | data[7] << 8, data[8] | data[9] << 8), size)
                self.assertNoTemporaryFiles()

    def test_pictyr_failure_in_print_mode(self):
        program = self.stub("echo 'Pictyr Ver 2.0'\necho 'Not an 87a GIF file...'\nexit 3\n")
        status, out, err = self.fit("-p", "-s", "80x24", halves(64, 32), program=program)
        self.assertEqual((status, out), (1, ""))
        self.assertEqual(err, "pictyr-fit: pictyr failed (status 3): Not an 87a GIF file...\n")
        self.assertNoTemporaryFiles()
        program = self.stub("echo 'no frame here'\n")
        status, out, err = self.fit("-p", "-s", "80x24", halves(64, 32), program=program)
        self.assertEqual((status, out, err), (1, "", "pictyr-fit: pictyr printed no frame of 79x20\n"))
        # A pictyr that ends before it reads the commands of -i (a closed pipe).
        program = self.stub("exec 0<&-\nexit 4\n")
        status, out, err = self.fit("-p", "-i", "-s", "80x24", halves(64, 32), program=program)
        self.assertEqual((status, out, err), (1, "", "pictyr-fit: pictyr failed (status 4)\n"))

    def test_missing_pictyr(self):
        bare = os.path.join(self.dir, "bare")
        os.mkdir(bare)
        shutil.copy(os.path.join(BIN, "pictyr-fit"), bare)
        env = dict(self.env, PATH=bare)
        status, out, err = self.fit("-p", halves(64, 32), env=env,
                                    program=os.path.join(bare, "pictyr-fit"))
        self.assertEqual((status, out, err),
                         (1, "", "pictyr-fit: pictyr not found beside pictyr-fit or on PATH\n"))


class Errors(FitTest):
    """Messages on standard error, one line each, status 1 (2 for usage); -h and --version."""

    def assertFails(self, args, message, env=None, status=1):
        have, out, err = self.fit(*args, env=env)
        self.assertEqual((have, out), (status, ""))
        if isinstance(message, re.Pattern):
            self.assertRegex(err, message)
        else:
            self.assertEqual(err, message)
        self.assertEqual(err.count("\n"), 1, err)
        self.assertNoTemporaryFiles()

    def test_messages(self):
        write(os.path.join(self.cwd, "bad.png"), b"this is no picture\n" * 10)
        write(os.path.join(self.cwd, "-a b.png"), b"\x89PNG\r\n\x1a\n" + bytes(30))
        cases = [
            (["missing.png"], "pictyr-fit: missing.png: no such file\n"),
            (["bad.png"], f"pictyr-fit: bad.png: {kNotAPicture}\n"),
            (["--", "-a b.png"],
             re.compile(r"^pictyr-fit: -a b.png: cannot read this picture: \S.*\n$")),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertFails(args, message)
        # Usage errors: status 2, and the line ends by pointing at the usage.
        usage = [
            (["-a b.png"], re.compile(r"^pictyr-fit: unknown option -' ' \(.*--.*\); try ")),
            (["-x", "bad.png"], re.compile(r"^pictyr-fit: unknown option -x \(.*\); try ")),
            (["-", "-"], re.compile(r"^pictyr-fit: standard input \(-\) given twice; try ")),
            (["-i", "bad.png"], re.compile(r"^pictyr-fit: -i and -a go with -p; try ")),
            (["-s"], re.compile(r"^pictyr-fit: option -s needs a size COLSxROWS; try ")),
            (["-b"], re.compile(r"^pictyr-fit: option -b needs a colour; try ")),
            (["-b", "red", "bad.png"],
             "pictyr-fit: bad colour red: want black, white or #RRGGBB; try pictyr-fit --help\n"),
            (["-b", "#12345g", "bad.png"], re.compile(r"^pictyr-fit: bad colour #12345g: want ")),
            (["-s", "80by24", "bad.png"], re.compile(r"^pictyr-fit: bad size 80by24: .*; try ")),
            (["-s", "5000x24", "bad.png"], re.compile(r"^pictyr-fit: bad size 5000x24: .*; try ")),
        ]
        for args, message in usage:
            with self.subTest(args=args):
                self.assertFails(args, message, status=2)
                self.assertTrue(self.fit(*args)[2].endswith("; try pictyr-fit --help\n"))

    def test_no_temporary_folder(self):
        env = dict(self.env, TMPDIR=os.path.join(self.dir, "nowhere"))
        self.assertFails(["-p", halves(64, 32)], "pictyr-fit: cannot make a temporary folder in "
                         f"{env['TMPDIR']}: No such file or directory\n", env=env)

    def test_help_and_version(self):
        for args in (["-h"], ["--help"], ["-h", "missing.png"]):
            status, out, err = self.fit(*args)
            self.assertEqual((status, err), (0, ""))
            self.assertTrue(out.startswith("usage: pictyr-fit [OPTION]... [PICTURE]...\n"))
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

    def test_signals_while_pictyr_runs(self):
        shutil.copy(halves(4000, 3000), self.cwd)
        # (signal, to the whole group as a terminal sends it, or to pictyr-fit alone)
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

    def test_pictyr_ends_when_pictyr_fit_is_killed(self):
        # SIGKILL cannot be caught: pictyr, waiting for a command, must end all the same.
        p = start([os.path.join(BIN, "pictyr-fit"), "-s", "80x24", halves(64, 32)],
                  cwd=self.cwd, env=self.env)
        try:
            self.wait_for_prompt(p)
            os.kill(p.pid, signal.SIGKILL)
            p.wait(timeout=30)
            # The test holds pictyr's standard input open, so only the parent's death
            # can end it.
            end_group(self, p.pid)  # fails the test if pictyr is still there
        finally:
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.communicate()

    def test_sigterm_while_decoding(self):
        # 16384x16384 grey (the most pixels taken), about a second of decoding.
        def large(path):
            row = b"\0" * (1 + 16384)
            z = zlib.compressobj(1)
            data = b"".join(z.compress(row) for _ in range(16384)) + z.flush()
            write(path, png_file(16384, 16384, 0, 8, data))
        path = made("large.png", large)
        for args in (["-p"], []):
            with self.subTest(args=args):
                p = start([os.path.join(BIN, "pictyr-fit"), *args, "-s", "80x24", path],
                          cwd=self.cwd, env=self.env)
                try:
                    deadline = time.monotonic() + 10
                    while not os.listdir(self.tmp) and time.monotonic() < deadline:
                        time.sleep(0.005)
                    time.sleep(0.1)
                    self.assertIsNone(p.poll(), "ended before the signal")
                    sent = time.monotonic()
                    os.kill(p.pid, signal.SIGTERM)
                    p.wait(timeout=30)
                    self.assertLess(time.monotonic() - sent, 1)
                    self.assertEqual(p.returncode, -signal.SIGTERM)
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

    def test_capture_of_standard_input(self):
        with open(halves(64, 32), "rb") as f:
            data = f.read()
        # No terminal here: pictyr reads no command, so nothing is captured; the name it
        # would record is "stdin".
        status, out, err = self.fit("-s", "80x24", "-", stdin=data)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(sorted(os.listdir(self.cwd)), [])

    def test_picture_named_like_a_temporary_file(self):
        # A GIF written under the name of a temporary file must not go through a link to
        # the picture and overwrite it.
        with open(halves(64, 32), "rb") as f:
            original = f.read()
        for name in ["picture.png", "picture", "view", "input", "stdin", "pictyrs"]:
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


def vp8l_one_colour(width, height):
    """A lossless WebP of any size in a few bytes: no transform, and each of its five prefix
    codes a single symbol, so every pixel decodes from no bits (an opaque black)."""
    fields = [(0x2f, 8), (width - 1, 14), (height - 1, 14), (0, 1), (0, 3),
              (0, 1), (0, 1), (0, 1)]  # no transform, no colour cache, no meta codes
    for _ in range(3):  # green, red, blue: simple code, one 1-bit symbol, 0
        fields += [(1, 1), (0, 1), (0, 1), (0, 1)]
    fields += [(1, 1), (0, 1), (1, 1), (255, 8)]  # alpha: one 8-bit symbol, 255
    fields += [(1, 1), (0, 1), (0, 1), (0, 1)]  # distance
    acc = n = 0
    for value, bits in fields:
        acc |= value << n
        n += bits
    size = (n + 7) // 8
    data = acc.to_bytes(size + size % 2, "little")  # a chunk is of even length
    chunk = b"VP8L" + struct.pack("<I", len(data)) + data
    return b"RIFF" + struct.pack("<I", 4 + len(chunk)) + b"WEBP" + chunk


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


class Bounds(FitTest):
    """What a hostile picture may cost: memory by the rule (64 MiB, 128 bytes more a byte of
    the file, at most 512 MiB), checked here as a limit of the data segment of pictyr-fit and
    pictyr; CPU time on chunks nobody reads; the disk under standard input; a folder too deep
    for its path; a full TMPDIR."""

    kRule = 64 << 20

    def bounded_fit(self, *args, data=None, cpu=None, fsize=None, stdin=b"", cwd_fd=None):
        """pictyr-fit as run() runs it, with tighter limits: the data segment (not under the
        sanitizers, whose shadow memory is vast), CPU seconds, the largest file written; in
        the folder cwd_fd when given (one too deep to be named)."""
        def limits():
            if data is not None and not SANITIZED:
                resource.setrlimit(resource.RLIMIT_DATA, (data, data))
            if cpu is not None:
                resource.setrlimit(resource.RLIMIT_CPU, (cpu, cpu))
            if fsize is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))
            if cwd_fd is not None:
                os.fchdir(cwd_fd)
        return run(self, [os.path.join(BIN, "pictyr-fit"), *args],
                   cwd=self.cwd if cwd_fd is None else None, env=self.env, stdin=stdin,
                   limits=limits, pass_fds=() if cwd_fd is None else (cwd_fd,))

    def test_small_files_claiming_vast_memory(self):
        def progressive(path):
            Image.new("L", (16000, 16000), 128).save(path, progressive=True)
        cases = [(made("grey-16000-progressive.jpg", progressive),
                  "a progressive JPEG of 16000x16000 needs 489 MiB"),
                 (write(picture_path("black-16383.webp"), vp8l_one_colour(16383, 16383)),
                  "a lossless WebP of 16383x16383 needs 1024 MiB")]
        for path, why in cases:
            for args in (["-p"], []):
                with self.subTest(path=path, args=args):
                    status, out, err = self.bounded_fit(*args, "-s", "80x24", path,
                                                        data=self.kRule)
                    self.assertEqual((status, out, err),
                                     (1, "", f"pictyr-fit: {path}: cannot read this picture: "
                                      f"{why}\n"))
                    self.assertNoTemporaryFiles()
        # The same kinds at a size their files pay for are shown.
        small = write(picture_path("black-640.webp"), vp8l_one_colour(640, 480))
        gx, gy = expected_frame(640, 480, 21, 8, True)
        self.assertEqual(self.printed("-s", "21x8", small), ["." * gx] * gy)

    def test_real_progressive_photo_within_its_share(self):
        # 24 megapixels in a few MB: its coefficients (about 70 MiB) are within what its
        # file's size allows, and shown.
        def photo(path):
            w, h = 6000, 4000
            ramp = Image.linear_gradient("L")
            Image.merge("RGB", [ramp.resize((w, h)), Image.effect_noise((w, h), 20),
                                ramp.rotate(90).resize((w, h))]).save(path, quality=85,
                                                                      progressive=True)
        path = made("photo-24mp-progressive.jpg", photo)
        allowed = min(512 << 20, self.kRule + 128 * os.path.getsize(path))
        status, out, err = self.bounded_fit("-p", "-s", "80x24", path, data=allowed)
        self.assertEqual((status, err), (0, ""))
        self.assertFrame(out[:-1].split("\n"), expected_frame(6000, 4000, 80, 24, True))

    def test_cut_huge_gif_shows_the_rows_read(self):
        # 16384x16384 of one white, cut at 99%: pictyr would hold 256 MiB of it, so the rows
        # giflib read are shown, within the rule, the rows after the cut the background.
        def cut(path):
            im = Image.new("P", (16384, 16384), 0)
            im.putpalette([255, 255, 255] + [0, 0, 0] * 255)
            im.save(path)
            data = open(path, "rb").read()
            self.assertEqual(data[:6], b"GIF87a")
            write(path, data[:len(data) * 99 // 100])
        path = made("white-16384-cut.gif", cut)
        status, out, err = self.bounded_fit("-p", "-s", "80x24", path, data=self.kRule)
        self.assertEqual((status, err), (0, ""))
        rows = out[:-1].split("\n")
        gx, gy = expected_frame(16384, 16384, 80, 24, True)
        self.assertFrame(rows, (gx, gy))
        self.assertEqual(rows[:-1], ["W" * gx] * (gy - 1))
        self.assertNotIn(rows[-1][0], ".W", "the last row is partly background")

    def test_chunks_never_used_are_skipped_unread(self):
        # 64x64 of white after 999 zTXt chunks of 8 MB of zeros each (7.8 MB): inflating them
        # took half a minute of CPU. Each other kind that is skipped, in a table of one chunk.
        raw = b"".join(b"\0" + b"\xff" * 192 for _ in range(64))
        zeros = zlib.compress(bytes(8 << 20), 9)
        ihdr = png_chunk(b"IHDR", struct.pack(">IIBBBBB", 64, 64, 8, 2, 0, 0, 0))
        tail = png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b"")
        cases = [("999 zTXt", png_chunk(b"zTXt", b"Comment\0\0" + zeros) * 999),
                 ("iTXt", png_chunk(b"iTXt", b"Comment\0\1\0\0\0" + zeros)),
                 ("iCCP", png_chunk(b"iCCP", b"profile\0\0" + zeros)),
                 ("unknown", png_chunk(b"prVt", bytes(1 << 20)))]
        for what, chunks in cases:
            with self.subTest(what):
                path = write(os.path.join(self.cwd, "text.png"), b"\x89PNG\r\n\x1a\n" + ihdr +
                             chunks + tail)
                status, out, err = self.bounded_fit("-p", "-s", "21x8", path, cpu=10,
                                                    data=self.kRule)
                gx, gy = expected_frame(64, 64, 21, 8, True)
                self.assertEqual((status, out, err), (0, ("W" * gx + "\n") * gy, ""))

    def test_standard_input_sniffed_before_its_copy(self):
        # /dev/zero is refused from its first bytes: nothing is copied (a file of more than
        # 64 KiB would end pictyr-fit by SIGXFSZ) and nothing is left.
        with open("/dev/zero", "rb") as zero:
            status, out, err = self.bounded_fit("-p", "-", stdin=zero, fsize=64 << 10)
        self.assertEqual((status, out, err),
                         (1, "", f"pictyr-fit: standard input: {kNotAPicture}\n"))
        self.assertNoTemporaryFiles()
        status, out, err = self.bounded_fit("-p", "-", stdin=b"")
        self.assertEqual((status, out, err), (1, "", "pictyr-fit: standard input: the file is "
                                                     "empty\n"))

    def test_large_size_fitted_within_the_gif_limit(self):
        # -s 1000x1000 on a photo: 999x375 cells of 8x16 would be a GIF of 48 megapixels;
        # cells of 1x2 keep it within 2^21 pixels, and the frame keeps its size.
        path = halves(1600, 1200, "jpg", quality=90)
        status, out, err = self.bounded_fit("-s", "1000x1000", path, stdin=b"v\nq\n",
                                            data=self.kRule)
        self.assertEqual((status, err), (0, ""))
        self.assertIn('Signature = "GIF87a", Width = 999, Height = 750\n', out)
        frame = out.split(kPrompt)[1][1:].split("\n")
        self.assertFrame(frame, (999, 375))
        self.assertSplit(frame, ".", "W", 999)
        status, out, err = self.bounded_fit("-p", "-a", "-s", "1000x1000", path,
                                            data=self.kRule)
        self.assertEqual((status, err), (0, ""))
        self.assertFrame(out[:-1].split("\n"), (999, 375))

    def test_current_folder_deeper_than_a_path(self):
        # A folder whose path is longer than PATH_MAX: the GIF87a giflib refuses (pictyr gets
        # the file through a link) and the capture link both reach it.
        palette = bytes([0, 0, 0, 255, 255, 255, 128, 128, 128, 60, 60, 60])
        short = (b"GIF87a" + struct.pack("<HHBBB", 4, 2, 0x81, 0, 0) + palette + b","
                 + struct.pack("<HHHHB", 0, 0, 4, 2, 0) + bytes([2, 2, 0x44, 0x0a, 0]) + b";")
        fd = os.open(self.cwd, os.O_RDONLY | os.O_DIRECTORY)
        for _ in range(45):  # 45 x 101 bytes
            os.mkdir("d" * 100, dir_fd=fd)
            deeper = os.open("d" * 100, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = deeper
        self.addCleanup(os.close, fd)
        with open(os.open("short.gif", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd), "wb") as f:
            f.write(short)
        said = ("pictyr-fit: short.gif: Image EOF detected before image complete; pictyr shows "
                "it as it is, not resized\n")
        status, out, err = self.bounded_fit("-p", "-s", "20x5", "short.gif", cwd_fd=fd)
        self.assertEqual((status, err), (0, said))
        self.assertRegex(out, r"^([.W]+\n)+$")
        status, out, err = self.bounded_fit("-s", "20x5", "short.gif", stdin=b"c\nq\n",
                                            cwd_fd=fd)
        self.assertEqual((status, err), (0, said))
        frame = out.split(kPrompt)[1].split("\nAppending copy of screen to file pictyrs\n")
        self.assertRegex(frame[1], r"^(\n[.W]+)+$")
        with open(os.open("pictyrs", os.O_RDONLY, dir_fd=fd)) as f:
            self.assertEqual(f.read(), "\nshort.gif" + frame[1])
        self.assertNoTemporaryFiles()

    def test_full_temporary_folder_names_picture_and_folder(self):
        if os.geteuid() != 0 or not shutil.which("mount"):
            self.skipTest("a small file system of its own needs root")
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.tmp],
                          stderr=subprocess.DEVNULL).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        self.addCleanup(subprocess.run, ["umount", "-l", self.tmp])
        with open(os.path.join(self.tmp, "fill"), "wb") as f:
            try:
                f.write(bytes(1 << 20))
            except OSError:
                pass
        path = halves(64, 32)
        full = f"cannot write a temporary file in {self.tmp}: No space left on device"
        for name, stdin in [(path, b""), ("-", open(path, "rb").read())]:
            with self.subTest(name):
                status, out, err = self.bounded_fit("-p", name, stdin=stdin)
                shown = "standard input" if name == "-" else name
                self.assertEqual((status, out, err), (1, "", f"pictyr-fit: {shown}: {full}\n"))
                self.assertEqual(os.listdir(self.tmp), ["fill"])


class Options(FitTest):
    """The command line as getopt_long takes it: grouped and long forms, options among the
    names, usage errors with status 2, the usage within 80 columns, the bash completion."""

    def test_forms_that_mean_the_same(self):
        picture = halves(64, 32)
        status, want, err = self.fit("-p", "-i", "-a", "-s", "40x12", picture)
        self.assertEqual((status, err), (0, ""))
        for args in (["-pia", "-s40x12", picture], ["-ps40x12", "-ia", picture],
                     ["--print", "--invert", "--auto-level", "--size=40x12", picture],
                     ["--size", "40x12", "--print", "--inv", "--auto", picture],
                     [picture, "-pia", "-s", "40x12"], ["-pia", "-s", "40x12", "--", picture]):
            with self.subTest(args=args):
                self.assertEqual(self.fit(*args), (0, want, ""))
        clear = see_through()
        want = self.fit("-p", "-s", "40x12", "-b", "white", clear)
        self.assertEqual(want[0], 0)
        for args in (["--background=white"], ["--background", "white"], ["-bwhite"]):
            with self.subTest(args=args):
                self.assertEqual(self.fit("-p", "-s", "40x12", *args, clear), want)

    def test_usage_errors(self):
        picture = halves(64, 32)
        cases = [
            (["--frob", picture], "unknown option --frob"),
            (["--frob=1", picture], "unknown option --frob"),
            (["--ver"], "option --ver could be --verbose or --version"),
            (["--print=yes", picture], "option --print takes no value"),
            (["-pz", picture], "unknown option -z (a picture named -... goes after --)"),
            (["-V"], "unknown option -V (a picture named -... goes after --)"),
            ([picture, "--size"], "option --size needs a size COLSxROWS"),
            ([picture, "-pb"], "option -b needs a colour"),
            (["--size=", picture], "bad size : want COLSxROWS or COLS, numbers up to 1000"),
            (["--background=red", picture], "bad colour red: want black, white or #RRGGBB"),
            (["-pv", picture], "-v goes without -p, which prints the rows alone"),
            (["--verbose", "--print", picture], "-v goes without -p, which prints the rows alone"),
            (["--invert", picture], "-i and -a go with -p"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.assertEqual(self.fit(*args),
                                 (2, "", f"pictyr-fit: {message}; try pictyr-fit --help\n"))
        # An option after "--" is a name.
        self.assertEqual(self.fit("-p", "--", "--frob"),
                         (1, "", "pictyr-fit: --frob: no such file\n"))

    def test_help(self):
        status, out, err = self.fit("--help")
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(self.fit("-h"), (status, out, err))
        self.assertEqual([l for l in out.splitlines() if len(l) >= 80], [])
        for option in ["-p, --print", "-i, --invert", "-a, --auto-level", "-v, --verbose",
                       "-s, --size=COLSxROWS", "-b, --background=COLOUR", "-h, --help",
                       "--version"]:
            self.assertIn(option, out)
        # Asked for among other options, the usage is printed at once.
        self.assertEqual(self.fit("-p", "--help", "missing.png"), (status, out, err))

    def test_bash_completion(self):
        script = os.path.join(BIN, "..", "share", "bash-completion", "completions", "pictyr-fit")
        self.assertTrue(os.path.isfile(script), "the completion is not installed")
        for name in ["a.png", "b.JPG", "c.txt", "d e.gif"]:
            write(os.path.join(self.cwd, name), b"")
        os.mkdir(os.path.join(self.cwd, "sub"))
        # Each line: the words of the command line, the cursor in the last one, as bash
        # splits them ("=" is a word of its own).
        cases = [(["--s"], ["--size="]),
                 (["--p"], ["--print"]),
                 (["-"], ["-p", "-i", "-a", "-v", "-s", "-b", "-h", "--print", "--invert",
                          "--auto-level", "--verbose", "--size=", "--background=", "--frame=",
                          "--help", "--version", "--"]),
                 ([""], ["a.png", "b.JPG", "d e.gif", "sub"]),
                 (["-p", "d"], ["d e.gif"]),
                 (["-b", "w"], ["white"]),
                 (["--background", "=", ""], ["black", "white"]),
                 (["--size", ""], []),
                 (["--", "-"], [])]
        lines = "".join(
            "t pictyr-fit " + " ".join(f"'{w}'" for w in words) + "\n" for words, _ in cases)
        program = (f"source '{script}'\n"
                   't() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pictyr_fit\n'
                   '  for w in "${COMPREPLY[@]}"; do printf "%s|" "$w"; done; echo; }\n' + lines)
        status, out, err = run(self, ["bash", "--norc", "--noprofile", "-c", program],
                               cwd=self.cwd, env=self.env)
        self.assertEqual((status, err), (0, ""))
        have = [sorted(l.split("|")[:-1]) for l in out.splitlines()]
        self.assertEqual(have, [sorted(want) for _, want in cases])


def jxl_header_only(width, height):
    """A JPEG XL codestream of its signature and headers alone, declaring width x height."""
    bits = []

    def put(value, n):  # the codestream's bits run from each byte's lowest
        bits.extend((value >> i) & 1 for i in range(n))
    put(0x0aff, 16)
    put(0, 1)  # not a small size
    put(3, 2)  # the height's 30-bit form
    put(height - 1, 30)
    put(0, 3)  # no fixed aspect ratio: the width follows
    put(3, 2)
    put(width - 1, 30)
    put(1, 1)  # every image metadata field at its default
    bits.extend([0] * (-len(bits) % 8))
    return bytes(sum(b << i for i, b in enumerate(bits[k:k + 8])) for k in range(0, len(bits), 8))


def bmff_with_size(data, width, height):
    """An ISO-BMFF picture whose every ispe box (the declared sizes) says width x height."""
    out = bytearray(data)
    at = out.find(b"ispe")
    while at >= 0:
        out[at + 8:at + 16] = struct.pack(">II", width, height)
        at = out.find(b"ispe", at + 4)
    return bytes(out)


def quartered():
    """96 by 40: the halves, the top left quarter grey, so that no turn looks the same."""
    def make(path):
        im = halves_image(96, 40)
        im.paste((104, 104, 104), (0, 0, 48, 20))
        im.save(path)
    return made("quartered.png", make)


# Found by fuzz_fit: a grid whose one tile is an overlay, which libheif would draw on the
# canvas its data says (35960x62753), unchecked, then crash.
kHeifGridOfAnOverlay = (
    "AAAAHGZ0eXBoZWljAAAAAG1pZjFoZWljbWlhZgAAAa1tZXRhAAAAAAAAACFoZGxyAAAAAAAAAABwaWN0"
    "AAAPAAAAAAAAAAAAAAAAAA5waXRtAAAAAAACAAAAEGlkYXQAAAAAABgAEAAAADhpbG9jAQAAAERAAAIA"
    "AQEAAAAAAAAMAAEAAAAAAAAAegACAAEAAAAAAAAAAQAAAAAAAAAIAAAAOGlpbmYAAAAAlgIAAAAVaW5m"
    "ZQIAAAEAAQAAaW92bAAAAAAVaW5mZQIAAAAAAgAAZ3JpZAAAAADYaXBycAAAALZpcGNvAAAAdmh2Y0MB"
    "A3AAAAAAAAAAAAAe8AD8/fj4LQAPAyAAAQAYQAEMAf//A3AAAAMAkAAAAwAAAwAeugJAIQABACpSAQED"
    "cAAAAwCQAAADAAADAB6gIIEFluqumubgQEDAgAAAAwCAAAADAIQiAAEABkQBwXPBiQAAABRpc3BlAAAA"
    "AAAAAEAAAABAAAAAFGlzcGUAAAAAAAAAGAAAABAAAAAQcGl4aQAAAAADCAgIAAAAGmlwbWEAAAAAAAAA"
    "AgABAoECAAICA4QAAAAaaXJlZgAAAAAAAAAOZGltZwACAAEAAQ==")


def with_plain_brands(path):
    """A copy of an AVIF whose ftyp box names only the plain image brands: a HEIF for
    pictyr-fit, which libheif reads with its AV1 decoder."""
    data = open(path, "rb").read()
    size = struct.unpack(">I", data[:4])[0]
    return write(f"{path}.heif", data[:size].replace(b"avif", b"mif1") + data[size:])


def with_major_brand(data, brand):
    return data[:8] + brand + data[12:]


class Modern(FitTest):
    """HEIF, AVIF and JPEG XL, made here by Debian's own encoders from pictures Pillow reads:
    what pictyr-fit shows against Pillow's reading of the source."""

    kEncoders = {"heif": "heif-enc", "avif": "avifenc", "jxl": "cjxl"}

    def encode(self, kind, source, *flags, name):
        """The source picture encoded to KIND (heif, avif, jxl); a name that says nothing of
        the format. Skips when the encoder is missing."""
        tool = shutil.which(self.kEncoders[kind])
        if tool is None:
            self.skipTest(f"{self.kEncoders[kind]} not found (Debian packages libheif-examples, "
                          "libavif-bin, libjxl-tools)")
        out = picture_path(name)
        # Each encoder tells the output's format from its name; renamed after.
        made_as = f"{out}.{kind}"
        sources = source if isinstance(source, list) else [source]  # avifenc: a sequence
        if kind == "heif":
            args = [tool, *flags, *sources, "-o", made_as]
        else:
            args = [tool, *flags, *sources, made_as]
        # Bounded in time and file size; x265's threads need more address space than the
        # programs under test are given.
        p = start(args, cwd=self.cwd, env=os.environ, stdin=subprocess.DEVNULL,
                  stderr=subprocess.STDOUT, address_space=False)
        try:
            said, _ = p.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.communicate()
            self.fail(f"{args} timed out")
        finally:
            end_group(self, p.pid)
        self.assertEqual(p.returncode, 0, f"{args}: {said.decode('latin-1')}")
        os.replace(made_as, out)
        return out

    def assertShows(self, path, source, size="80x24", steps=1, background=(0, 0, 0), args=()):
        rows = self.printed("-s", size, *args, path)
        want = oracle_rows(source, len(rows[0]), len(rows), background)
        self.assertNear(rows, want, steps, f"{path} from {source}")
        return rows

    def test_kinds_against_the_source(self):
        rgb = quartered()
        im = Image.open(rgb)
        grey = made("quartered-grey.png", lambda p: im.convert("L").save(p))
        # An ICC profile (sRGB's) kept by each encoder, and not applied on reading.
        from PIL import ImageCms
        srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
        icc = made("quartered-icc.png", lambda p: im.save(p, icc_profile=srgb))
        w, h = 96, 40
        deep = made("grey16.png", lambda p: write(p, png_bytes(
            w, h, [[struct.pack(">H", (x * 65535) // (w - 1)) for x in range(w)]
                   for y in range(h)], 0, 16)))
        grid = made("quartered-256x128.png", lambda p: im.resize((256, 128), Image.NEAREST).save(p))
        # (kind, source, encoder flags); lossy ones within a step of the oracle; a thumbnail
        # (-t) is not what is shown
        cases = [("heif", rgb, ["-q", "95"]), ("heif", rgb, ["-L"]), ("heif", grey, ["-q", "95"]),
                 ("heif", deep, ["-b", "10", "-q", "95"]), ("heif", deep, ["-b", "12", "-q", "95"]),
                 ("heif", rgb, ["-q", "95", "-t", "16"]), ("heif", icc, ["-q", "95"]),
                 ("avif", icc, ["--min", "0", "--max", "4"]), ("jxl", icc, []),
                 ("avif", rgb, ["--min", "0", "--max", "4"]), ("avif", rgb, ["-l"]),
                 ("avif", grey, ["-y", "400", "--min", "0", "--max", "4"]),
                 ("avif", rgb, ["-d", "10", "-y", "444", "--min", "0", "--max", "4"]),
                 ("avif", rgb, ["-d", "12", "--min", "0", "--max", "4"]),
                 ("avif", grid, ["-g", "2x2", "--min", "0", "--max", "4"]),
                 ("jxl", rgb, ["-d", "0.5"]), ("jxl", rgb, ["-d", "0"]), ("jxl", grey, []),
                 ("jxl", deep, ["-d", "0"])]
        for i, (kind, source, flags) in enumerate(cases):
            with self.subTest(kind=kind, source=os.path.basename(source), flags=flags):
                path = self.encode(kind, source, *flags, name=f"kind-{i}.bmp")
                self.assertShows(path, source)
                if source == grid:  # libheif puts a grid together too
                    self.assertShows(with_plain_brands(path), source)

    def test_alpha_on_the_background(self):
        clear = see_through()
        for kind, flags in [("heif", ["-q", "95"]), ("avif", ["--min", "0", "--max", "4"]),
                            ("jxl", ["-d", "0"])]:
            path = self.encode(kind, clear, *flags, name=f"clear-{kind}.img")
            for flag, background in [("black", (0, 0, 0)), ("white", (255, 255, 255))]:
                with self.subTest(kind=kind, background=flag):
                    rows = self.assertShows(path, clear, "61x31", 1, background, ("-b", flag))
                    if flag == "black":
                        self.assertSplit(rows, ".", "W", len(rows[0]))
                    else:
                        self.assertEqual(set("".join(rows)), {"W"})

    def test_orientation_turns_the_picture(self):
        # A JPEG's EXIF orientation becomes AVIF's irot and imir (avifenc) and JPEG XL's own
        # orientation field (cjxl); Pillow turns the JPEG by its tag. The frames divide the
        # picture exactly (32x8 cells of 2x4 pixels, turned 16x16 of 2x4), so that the
        # shrink's rounding is the same either way round.
        for orientation in range(1, 9):
            def make(path, orientation=orientation):
                exif = Image.Exif()
                exif[0x0112] = orientation
                Image.open(quartered()).resize((64, 32)).save(path, quality=95,
                                                              exif=exif.tobytes())
            source = made(f"quartered-{orientation}.jpg", make)
            for kind in ["avif", "jxl"]:
                with self.subTest(kind=kind, orientation=orientation):
                    flags = ["--min", "0", "--max", "4"] if kind == "avif" else []
                    path = self.encode(kind, source, *flags, name=f"turned-{orientation}.{kind}x")
                    self.assertShows(path, source, "33x9" if orientation <= 4 else "17x17")
        # Every rotation with every mirroring, as AVIF's boxes say them: anticlockwise
        # quarters, then the top and bottom (0) or the left and right (1) exchanged.
        small = made("quartered-64x32.png", lambda p: Image.open(quartered()).resize(
            (64, 32)).save(p))
        for angle in range(4):
            for mirror in [None, 0, 1]:
                with self.subTest(irot=angle, imir=mirror):
                    flags = ["--irot", str(angle)] + ([] if mirror is None else
                                                      ["--imir", str(mirror)])
                    path = self.encode("avif", small, "--min", "0", "--max", "4", *flags,
                                       name=f"irot-{angle}-{mirror}.avif")
                    im = Image.open(small).rotate(90 * angle, expand=True)
                    if mirror is not None:
                        im = im.transpose(Image.FLIP_TOP_BOTTOM if mirror == 0 else
                                          Image.FLIP_LEFT_RIGHT)
                    # The same file with only the plain image brands goes to libheif, which
                    # turns the picture itself.
                    for shown in [path, with_plain_brands(path)]:
                        rows = self.printed("-s", "33x9" if angle % 2 == 0 else "17x17", shown)
                        self.assertNear(rows, oracle_rows(im, len(rows[0]), len(rows)), 1, shown)

    def test_animation_shows_its_first_frame(self):
        # White, then black: an AVIF sequence (avifenc of two pictures) and an animated JPEG
        # XL (cjxl of the GIF).
        white = made("white.png", lambda p: Image.new("RGB", (40, 30), (255, 255, 255)).save(p))
        black = made("black.png", lambda p: Image.new("RGB", (40, 30), (0, 0, 0)).save(p))
        for kind, sources in [("avif", [white, black]), ("jxl", [animation()])]:
            with self.subTest(kind):
                path = self.encode(kind, sources, name=f"anim-{kind}.pic")
                rows = self.printed("-s", "41x16", path)
                self.assertEqual(set("".join(rows)), {"W"}, rows)

    def test_brands_and_signatures_choose_the_decoder(self):
        source = quartered()
        heic = open(self.encode("heif", source, "-q", "95", name="brand.heic"), "rb").read()
        avif = open(self.encode("avif", source, name="brand.avif"), "rb").read()
        self.assertEqual(heic[8:12], b"heic")
        self.assertEqual(avif[8:12], b"avif")
        # The plain image brand first: the compatible brands say which.
        for name, data in [("heic-as-mif1.jpg", with_major_brand(heic, b"mif1")),
                           ("avif-as-mif1.png", with_major_brand(avif, b"mif1"))]:
            with self.subTest(name):
                self.assertShows(write(picture_path(name), data), source)
        video = struct.pack(">I", 24) + b"ftypisom" + bytes(4) + b"isomiso2" + bytes(40)
        for name, data in [("video.heic", video), ("short.avif", heic[:12]),
                           ("jxl-like.jxl", b"\0\0\0\x0cJXL \r\n\x87")]:
            with self.subTest(name):
                path = write(os.path.join(self.cwd, name), data)
                self.assertEqual(self.fit("-p", name),
                                 (1, "", f"pictyr-fit: {name}: {kNotAPicture}\n"))

    def test_cut_files(self):
        # Cut anywhere: the picture or one line, never a crash or a hang.
        source = quartered()
        for kind in ["heif", "avif", "jxl"]:
            data = open(self.encode(kind, source, name=f"whole-{kind}.pic"), "rb").read()
            for cut in [len(data) - 1, len(data) // 2, 40, 20]:
                with self.subTest(kind=kind, cut=cut):
                    path = write(os.path.join(self.cwd, f"cut.{kind}"), data[:cut])
                    status, out, err = self.fit("-p", "-s", "80x24", path)
                    self.assertEqual(status, 1, out)
                    self.assertEqual(out, "")
                    self.assertRegex(err, rf"^pictyr-fit: {re.escape(path)}: cannot read this "
                                     r"picture: [^\n]*\S\n$")
                    self.assertNoTemporaryFiles()

    def test_small_files_claiming_huge_pictures(self):
        # Sizes within the side and pixel limits, but more memory than the library may
        # hold: refused before any pixel is decoded, in a moment, whatever the mode.
        source = quartered()
        heic = open(self.encode("heif", source, name="small.heic"), "rb").read()
        avif = open(self.encode("avif", source, name="small.avif"), "rb").read()
        cases = [("HEIF", write(picture_path("bomb.heic"), bmff_with_size(heic, 20000, 12000))),
                 ("AVIF", write(picture_path("bomb.avif"), bmff_with_size(avif, 20000, 12000))),
                 ("JPEG XL", write(picture_path("bomb.jxl"), jxl_header_only(20000, 12000)))]
        for kind, path in cases:
            for args in (["-p"], []):
                with self.subTest(kind=kind, args=args):
                    began = time.monotonic()
                    status, out, err = self.fit(*args, "-s", "80x24", path)
                    self.assertLess(time.monotonic() - began, 5)
                    self.assertEqual((status, out), (1, ""))
                    article = "an" if kind == "AVIF" else "a"
                    self.assertRegex(err, rf"^pictyr-fit: {re.escape(path)}: cannot read this "
                                     rf"picture: {article} {kind} picture of 20000x12000 needs "
                                     r"\d+ MiB\n$")
                    self.assertNoTemporaryFiles()
        path = write(picture_path("heif-grid-of-an-overlay.heic"),
                     base64.b64decode(kHeifGridOfAnOverlay))
        began = time.monotonic()
        self.assertEqual(self.fit("-p", "-s", "80x24", path),
                         (1, "", f"pictyr-fit: {path}: cannot read this picture: a HEIF picture "
                          "of no known bit depth\n"))
        self.assertLess(time.monotonic() - began, 5)
def gif89a(screen, frames, loop=True):
    """An animated GIF89a of 8-bit indices on a screen, the global map black, white, grey;
    frames are (left, top, width, height, disposal, transparent or None, indices)."""
    sw, sh = screen
    palette = [(0, 0, 0), (255, 255, 255), (128, 128, 128)]
    table = b"".join(bytes(c) for c in palette) + b"\0\0\0" * (256 - len(palette))
    data = b"GIF89a" + struct.pack("<HHBBB", sw, sh, 0xf7, 0, 0) + table
    if loop:
        data += b"\x21\xff\x0bNETSCAPE2.0\x03\x01\0\0\0"
    for left, top, w, h, disposal, transparent, indices in frames:
        flags = disposal << 2 | (1 if transparent is not None else 0)
        data += b"\x21\xf9\x04" + bytes([flags, 10, 0, transparent or 0, 0])
        data += b"," + struct.pack("<HHHHB", left, top, w, h, 0) + lzw_uncompressed(indices)
    return data + b";"


class Animate(FitTest):
    """--frame N prints an animation's Nth frame composed as it plays, against Pillow's."""

    def test_frames_composed_by_disposal_and_transparency(self):
        # Each frame leaves something the next must build on: kept (1), cleared to the
        # background (2), restored to before it (3), and see-through pixels (index 3).
        # (No method given, 0, is kept as 1 is, as browsers do; Pillow clears it after a
        # restoring frame, so the fixture gives 1 there.)
        half = [1] * 400
        frames = [(0, 0, 40, 20, 1, None, [2] * 800),
                  (0, 0, 20, 20, 2, None, half),
                  (20, 0, 20, 20, 3, 3, [3 if x < 10 else 0 for y in range(20)
                                         for x in range(20)]),
                  (10, 5, 20, 10, 1, 3, [1 if (x + y) % 4 else 3 for y in range(10)
                                         for x in range(20)]),
                  (35, 15, 5, 5, 1, None, [0] * 25)]
        path = write(os.path.join(self.cwd, "dispose.gif"), gif89a((40, 20), frames))
        oracle = Image.open(path)
        for n in range(1, len(frames) + 1):
            with self.subTest(frame=n):
                oracle.seek(n - 1)
                want = oracle_rows(oracle.convert("RGBA"), 40, 10)
                self.assertEqual(self.printed("-s", "41x11", "--frame", str(n), path), want)

    def test_first_frame_and_webp(self):
        gif, webp = animation("gif"), animation("webp")
        for path in (gif, webp):
            with self.subTest(path=os.path.basename(path)):
                first = self.printed("-s", "20x8", path)
                self.assertEqual(self.printed("-s", "20x8", "--frame", "1", path), first)
                self.assertEqual(set("".join(first)), {"W"})
                self.assertEqual(set("".join(self.printed("-s", "20x8", "--frame=2", path))),
                                 {"."})

    def test_frame_refused(self):
        gif = animation("gif")
        # webp-canvas-made-before-the-memory-rule: the decoder made the canvas of the
        # header's size (16 GiB here) before anything checked it.
        with open(animation("webp"), "rb") as f:
            data = bytearray(f.read())
        self.assertEqual(data[12:16], b"VP8X")
        data[27:30] = b"\xff\xff\xff"  # canvas height less one, 24 bits
        tall = write(os.path.join(self.cwd, "tall.webp"), bytes(data))
        for args, said in [(["--frame", "3", gif], "anim.gif: no frame 3, it has 2"),
                           (["--frame", "2", halves(64, 32)],
                            "halves-64x32.png: no frame 2, it is no animation"),
                           (["--frame", "2", tall],
                            "tall.webp: no frame 2: the canvas is 40x16777216"),
                           (["--frame", "0", gif],
                            "option --frame needs a frame number from 1, not 0; try pictyr-fit "
                            "--help"),
                           (["--frame"], "option --frame needs a frame number; try pictyr-fit "
                                         "--help")]:
            with self.subTest(args=args):
                status, out, err = self.fit("-p", "-s", "20x8", *args)
                usage = said.endswith("--help")
                self.assertEqual((status, out), (2 if usage else 1, ""))
                self.assertTrue(err.endswith(said + "\n"), err)
                self.assertNoTemporaryFiles()
        self.assertEqual(self.fit("--frame", "2", gif),
                         (2, "", "pictyr-fit: --frame goes with -p; try pictyr-fit --help\n"))
def tiff_bytes(width, height, samples, photometric, rows, *, tile=None, strip_rows=None,
               colormap=None, orientation=None):
    """An uncompressed little-endian TIFF written here, for the layouts Pillow does not
    write (tiles, a white-is-zero grey, a colour map of 8-bit values, a turned picture):
    rows[y] is a row's bytes, `samples` bytes a pixel; tiles of tile x tile pixels (the
    edge ones padded) or strips of strip_rows rows (default one strip)."""
    pieces = []
    if tile:
        for ty in range(0, height, tile):
            for tx in range(0, width, tile):
                data = bytearray()
                for y in range(ty, ty + tile):
                    row = rows[y] if y < height else b""
                    part = row[tx * samples:(tx + tile) * samples]
                    data += part + bytes(tile * samples - len(part))
                pieces.append(bytes(data))
    else:
        step = strip_rows or height
        pieces = [b"".join(rows[y0:y0 + step]) for y0 in range(0, height, step)]
    entries = []  # (tag, type, values): type 3 SHORT, 4 LONG

    def add(tag, kind, values):
        entries.append((tag, kind, list(values)))
    add(256, 4, [width])
    add(257, 4, [height])
    add(258, 3, [8] * samples)
    add(259, 3, [1])
    add(262, 3, [photometric])
    if orientation:
        add(274, 3, [orientation])
    add(277, 3, [samples])
    add(284, 3, [1])
    if colormap:
        add(320, 3, [c[i] for i in range(3) for c in colormap])
    if tile:
        add(322, 3, [tile])
        add(323, 3, [tile])
        add(324, 4, [0] * len(pieces))
        add(325, 4, [len(p) for p in pieces])
    else:
        add(273, 4, [0] * len(pieces))
        add(278, 4, [strip_rows or height])
        add(279, 4, [len(p) for p in pieces])
    entries.sort()
    # Layout: header, the pieces, then each long value array, then the directory.
    out = bytearray(b"II*\0" + bytes(4))
    offsets = []
    for piece in pieces:
        offsets.append(len(out))
        out += piece
    for i, (tag, kind, values) in enumerate(entries):
        if tag in (273, 324):
            entries[i] = (tag, kind, offsets)
    extra = {}
    for tag, kind, values in entries:
        size = (2 if kind == 3 else 4) * len(values)
        if size > 4:
            extra[tag] = len(out)
            out += struct.pack("<%d%s" % (len(values), "H" if kind == 3 else "I"), *values)
    ifd = len(out)
    out[4:8] = struct.pack("<I", ifd)
    out += struct.pack("<H", len(entries))
    for tag, kind, values in entries:
        out += struct.pack("<HHI", tag, kind, len(values))
        if tag in extra:
            out += struct.pack("<I", extra[tag])
        else:
            field = struct.pack("<%d%s" % (len(values), "H" if kind == 3 else "I"), *values)
            out += field + bytes(4 - len(field))
    out += bytes(4)
    return bytes(out)


class TiffLayouts(FitTest):
    """TIFF read in its own layout (8-bit grey, palette and RGB, from strips or tiles) gives
    the pixels libtiff's RGBA interface gives, which every other kind still goes through:
    each kind shown at two columns a pixel (never shrunk, so its colours stay exact)
    against the picture it was made of. (Uncompressed tiles, which that interface refuses
    with "Invalid tile byte count", are shown now too.)"""

    def check(self, path, want):
        w, h = want.size
        rows = self.printed("-s", f"{2 * w + 1}x{h + 1}", path)
        self.assertEqual(rows, oracle_rows(want.convert("RGB"), 2 * w, h))

    def test_kinds(self):
        w, h = 37, 23  # odd sizes: the last strip and the edge tiles are partial
        greys = [[(x * 7 + y * 3) % 256 for x in range(w)] for y in range(h)]
        cube = [[((x % 6) * 51, (y % 6) * 51, ((x + y) % 6) * 51) for x in range(w)]
                for y in range(h)]
        grey_im = Image.new("L", (w, h))
        grey_im.putdata([v for row in greys for v in row])
        rgb_im = Image.new("RGB", (w, h))
        rgb_im.putdata([c for row in cube for c in row])
        grey_rows = [bytes(row) for row in greys]
        rgb_rows = [b"".join(bytes(c) for c in row) for row in cube]
        # A map of 16 colours, once as 16-bit values and once as 8-bit ones (which libtiff
        # takes as they are).
        colours = [((i * 16) % 256, (i * 40) % 256, 255 - i * 16) for i in range(16)]
        index_rows = [bytes((x // 3 + y) % 16 for x in range(w)) for y in range(h)]
        palette_im = Image.new("RGB", (w, h))
        palette_im.putdata([colours[v] for row in index_rows for v in row])
        map16 = [tuple(v * 257 for v in c) for c in colours] + [(0, 0, 0)] * 240
        map8 = list(colours) + [(0, 0, 0)] * 240
        white_is_zero = Image.eval(grey_im, lambda v: 255 - v)
        turned = rgb_im.transpose(Image.FLIP_TOP_BOTTOM)  # orientation 4: bottom left
        handmade = [
            ("grey-strips", tiff_bytes(w, h, 1, 1, grey_rows, strip_rows=5), grey_im),
            ("grey-tiles", tiff_bytes(w, h, 1, 1, grey_rows, tile=16), grey_im),
            ("white-is-zero", tiff_bytes(w, h, 1, 0, grey_rows, strip_rows=4), white_is_zero),
            ("rgb-strips", tiff_bytes(w, h, 3, 2, rgb_rows, strip_rows=3), rgb_im),
            ("rgb-tiles", tiff_bytes(w, h, 3, 2, rgb_rows, tile=16), rgb_im),
            ("palette-16-bit-map", tiff_bytes(w, h, 1, 3, index_rows, colormap=map16),
             palette_im),
            ("palette-8-bit-map", tiff_bytes(w, h, 1, 3, index_rows, tile=16, colormap=map8),
             palette_im),
            ("turned", tiff_bytes(w, h, 3, 2, rgb_rows, orientation=4), turned),
        ]
        for name, data, want in handmade:
            with self.subTest(name):
                self.check(write(picture_path(f"{name}.tif"), data), want)
        # Pillow's own: compressed strips of each kind, and RGBA (the general way).
        rgba_im = rgb_im.convert("RGBA")
        rgba_im.putalpha(Image.new("L", (w, h), 255))
        for compression in [None, "tiff_lzw", "tiff_adobe_deflate", "packbits"]:
            for name, im in [("grey", grey_im), ("rgb", rgb_im), ("rgba", rgba_im),
                             ("palette", palette_im.quantize(16))]:
                with self.subTest(compression=compression, kind=name):
                    path = picture_path(f"pillow-{name}-{compression}.tif")
                    im.save(path, compression=compression)
                    self.check(path, im)


class OpaqueRows(FitTest):
    """Rows of RGBA or of a GIF with a transparent colour that are wholly opaque take the
    shrink's RGB path, the others are laid on the background pixel by pixel: in a picture
    of both kinds of rows, shrunk, each mean is the oracle's."""

    def test_mixed_rows_on_both_backgrounds(self):
        w, h = 90, 40
        # Every third row has a see-through run in its middle; the rest is opaque colour.
        rgba = Image.new("RGBA", (w, h))
        rgba.putdata([((x * 9) % 256, (y * 20) % 256, 200, 40 if y % 3 == 0 and
                       30 <= x < 60 else 255) for y in range(h) for x in range(w)])
        png = picture_path("mixed-rows.png")
        rgba.save(png)
        palette = [(0, 0, 0), (255, 255, 255), (255, 0, 0), (0, 0, 255)]
        indices = [2 if y % 4 == 1 and 20 <= x < 50 else (x // 7 + y // 5) % 4 % 2
                   + 2 * (x > 70) for y in range(h) for x in range(w)]
        gif = write(picture_path("mixed-rows.gif"),
                    gif_bytes(b"GIF89a", (w, h), (0, 0, w, h), palette, indices, 2))
        gif_im = Image.new("RGBA", (w, h))
        gif_im.putdata([(0, 0, 0, 0) if v == 2 else palette[v] + (255,) for v in indices])
        for flag, background in [("black", (0, 0, 0)), ("white", (255, 255, 255))]:
            for path, im in [(png, rgba), (gif, gif_im)]:
                with self.subTest(path=os.path.basename(path), background=flag):
                    rows = self.printed("-s", "31x12", "-b", flag, path)
                    self.assertEqual(rows, oracle_rows(im, len(rows[0]), len(rows),
                                                       background))


def png_filtered(width, height, pixels, channels, *, adler=None, cut=None):
    """An 8-bit RGB or RGBA PNG whose row y is stored with filter y % 5 (none, sub, up,
    average, Paeth), the data split over IDAT chunks of 1000 bytes; `adler` replaces the
    zlib checksum, `cut` keeps only that many bytes of the data."""
    def paeth(a, b, c):
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        return a if pa <= pb and pa <= pc else b if pb <= pc else c
    raw = bytearray()
    prior = bytes(width * channels)
    for y in range(height):
        row = bytes(v for px in pixels[y] for v in px)
        kind = y % 5
        out = bytearray([kind])
        for i, v in enumerate(row):
            a = row[i - channels] if i >= channels else 0
            b = prior[i]
            c = prior[i - channels] if i >= channels else 0
            predicted = [0, a, b, (a + b) // 2, paeth(a, b, c)][kind]
            out.append((v - predicted) % 256)
        raw += out
        prior = row
    data = bytearray(zlib.compress(bytes(raw)))
    if adler is not None:
        data[-4:] = struct.pack(">I", adler)
    if cut is not None:
        data = data[:cut]

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xffffffff))
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2 if channels == 3 else 6, 0, 0, 0)
    idats = b"".join(chunk(b"IDAT", bytes(data[i:i + 1000])) for i in range(0, len(data), 1000))
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + idats + chunk(b"IEND", b"")


class PngFilters(FitTest):
    """8-bit RGB and RGBA PNGs, which are inflated whole and unfiltered by pictyr-fit where
    libdeflate is built in: every filter, against the oracle; a wrong checksum (which libpng
    is told to ignore) and data cut short read as libpng reads them."""

    def test_filters_checksum_and_cut(self):
        # Random levels of four: Paeth's ties are frequent and a wrong choice in one is far
        # off; at two columns a pixel nothing is shrunk and the few colours stay exact.
        import random
        rand = random.Random(5)
        w, h = 41, 30
        levels = [0, 85, 170, 255]
        rgb = [[tuple(rand.choice(levels) for _ in range(3)) for x in range(w)] for y in range(h)]
        rgba = [[px + (rand.choice(levels),) for px in row] for row in rgb]
        for name, pixels, channels in [("rgb", rgb, 3), ("rgba", rgba, 4)]:
            for flag, background in [("black", (0, 0, 0)), ("white", (255, 255, 255))]:
                for label, extra in [("sound", {}), ("checksum", {"adler": 12345})]:
                    with self.subTest(name=name, background=flag, data=label):
                        path = write(picture_path(f"filtered-{name}-{label}.png"),
                                     png_filtered(w, h, pixels, channels, **extra))
                        im = Image.new("RGBA" if channels == 4 else "RGB", (w, h))
                        im.putdata([px for row in pixels for px in row])
                        rows = self.printed("-s", f"{2 * w + 1}x{h + 1}", "-b", flag, path)
                        self.assertEqual(rows, oracle_rows(im, 2 * w, h, background))
        # Cut in its data: libpng's own message, as before.
        path = write(picture_path("filtered-cut.png"), png_filtered(w, h, rgb, 3, cut=900))
        status, out, err = self.fit("-p", "-s", "50x30", path)
        self.assertEqual((status, out, err), (1, "", f"pictyr-fit: {path}: cannot read this "
                                              "picture: Not enough image data\n"))
        self.assertNoTemporaryFiles()


class GifCopy(FitTest):
    """Where the GIF for pictyr lives: a temporary folder on a disk holds only a link to
    pictyr-fit's memory file of it; one in memory (a tmpfs) holds the file itself. A
    stand-in pictyr beside the program looks at what it is given."""

    def on_tmpfs(self, folder):
        kind = subprocess.run(["stat", "-f", "-c", "%T", folder], capture_output=True,
                              text=True).stdout.strip()
        return kind == "tmpfs"

    def test_link_to_memory_on_a_disk_file_in_a_tmpfs(self):
        seen = os.path.join(self.dir, "seen")
        stub_bin = os.path.join(self.dir, "bin")
        os.makedirs(stub_bin)
        shutil.copy(os.path.join(BIN, "pictyr-fit"), stub_bin)
        with open(os.path.join(stub_bin, "pictyr"), "w") as f:
            f.write(f"#!/bin/sh\nmkdir '{seen}' || exit 9\n"
                    f"if [ -L \"$1\" ]; then readlink \"$1\" >'{seen}/link'; fi\n"
                    f"head -c 6 \"$1\" >'{seen}/signature'\n")
        os.chmod(os.path.join(stub_bin, "pictyr"), 0o755)
        folders = [("given", self.tmp)]
        if os.path.isdir("/dev/shm") and self.on_tmpfs("/dev/shm"):
            shm = tempfile.mkdtemp(prefix="fit-test.", dir="/dev/shm")
            self.addCleanup(shutil.rmtree, shm, True)
            folders.append(("tmpfs", shm))
        for name, folder in folders:
            with self.subTest(name):
                shutil.rmtree(seen, True)
                env = dict(self.env, TMPDIR=folder)
                status, out, err = self.fit("-p", "-s", "20x10", halves(64, 32), env=env,
                                            program=os.path.join(stub_bin, "pictyr-fit"))
                self.assertEqual((status, out), (1, ""))  # the stand-in printed no frame
                with open(os.path.join(seen, "signature"), "rb") as f:
                    self.assertEqual(f.read(), b"GIF87a")
                link = os.path.join(seen, "link")
                if self.on_tmpfs(folder):
                    self.assertFalse(os.path.exists(link), "a link where the file belongs")
                else:
                    with open(link) as f:
                        self.assertRegex(f.read(), r"^/proc/[0-9]+/fd/[0-9]+\n$")
                self.assertEqual(os.listdir(folder), [], "temporary files left")


def main():
    global BUILD, CMAKE, ROOT, BIN, SANITIZED
    args = sys.argv[1:]
    bindir = "bin"
    while args and args[0] in ("--build", "--cmake", "--bindir", "--sanitized"):
        if args[0] == "--sanitized":
            SANITIZED = True
            args = args[1:]
            continue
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
    if Image is None:
        print("SKIP: Pillow not found for this python3: install the Debian package python3-pil")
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
