#!/usr/bin/env python3
"""Checks that what the README and the packaging promise is what the build does.

  docs_test.py sample  SOURCE BINARY          every session of pictyr in the README is a real run
  docs_test.py fit     SOURCE PICTYR FIT      every printed frame of pictyr-fit in the README and
                                              the package's README is a real run, and fits 80x24
  docs_test.py first   SOURCE BINARY          the first Quick start command of the README shows a frame
                                              that fits an 80x24 terminal, the README's first block
  docs_test.py filter  SOURCE BINARY          the README's max-mode filter keeps only the rows
  docs_test.py links   SOURCE                 the links of README.md and CONTRIBUTING.md lead to files
  docs_test.py testall SOURCE                 tools/test-all as a user prints root's install line
  docs_test.py man     SOURCE                 the manual pages are mandoc-clean, their NAME lines
                                              fit whatis in 80 columns, their examples installed
  docs_test.py install BUILD                  `cmake --install` lays out the stripped programs,
                                              the compressed manual pages and the package's docs
  docs_test.py deb     BUILD                  `cpack -G DEB` makes a package with the right fields
  docs_test.py lintian BUILD hardened|plain   lintian -I --pedantic finds nothing in the package
                                              (plain: a build that is not hardened, whose
                                              hardening tags are expected)
  docs_test.py preset  SOURCE                 the package preset's configure stops, naming the
                                              Debian package, when pictyr-fit cannot be built

Every program runs in its own process group with a file-size and a CPU limit, and the
group is killed when its time is up; temporary folders are removed on every path.
"""
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import tempfile

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


def limits():
    resource.setrlimit(resource.RLIMIT_FSIZE, (256 << 20, 256 << 20))
    resource.setrlimit(resource.RLIMIT_CPU, (120, 120))


def run(args, stdin=b"", cwd=None, timeout=120, env=None):
    """Runs args bounded; returns (status, stdout bytes). A timeout fails the test."""
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, cwd=cwd, start_new_session=True,
                         preexec_fn=limits, env=env)
    try:
        out, _ = p.communicate(stdin, timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        out, _ = p.communicate()
        fail(f"{args[0]} did not end within {timeout} s; it printed:\n"
             + out.decode(errors="replace")[-2000:])
    finally:
        try:
            os.killpg(p.pid, signal.SIGKILL)  # anything the child left behind
        except ProcessLookupError:
            pass
    return p.returncode, out


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def readme_section(source, heading):
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    m = re.search(r"^#+ " + re.escape(heading) + r"\n(.*?)(?=^#|\Z)", text, re.M | re.S)
    if not m:
        fail(f"README has no section '{heading}'")
    return m.group(1)


def readme_blocks(text):
    """The README's indented code blocks: (line number, lines without the indent)."""
    blocks, cur, start = [], [], 0
    for n, l in enumerate(text.splitlines() + ["(the end)"]):
        if l.startswith("    ") or (cur and l == ""):
            if not cur:
                start = n + 1
            cur.append(l[4:])
            continue
        while cur and cur[-1] == "":
            cur.pop()
        if cur:
            blocks.append((start, cur))
        cur = []
    return blocks


def terminal_view(out, typed):
    """pictyr's output as a terminal shows it: each typed command and its Enter echoed
    after the prompt."""
    pieces = out.split("(h)elp: ")
    if len(pieces) != len(typed) + 1:
        fail(f"{len(pieces) - 1} prompts for {len(typed)} commands:\n{out}")
    return pieces[0] + "".join("(h)elp: " + t + "\n" + p for t, p in zip(typed, pieces[1:]))


def session_blocks(source):
    """The README's blocks that show a session of pictyr: a line `$ build/pictyr ...`
    and then what the terminal showed."""
    text = open(os.path.join(source, "README.md"), encoding="utf-8").read()
    return [(n, b) for n, b in readme_blocks(text)
            if b[0].startswith("$ ") and b[0][2:].split()[0].endswith("/pictyr")]


def run_session(source, binary, block):
    """Runs the block's command with the commands typed in it; returns the terminal view."""
    want = "\n".join(block) + "\n"
    command = block[0][2:].split()
    typed = [m.group(1) for m in re.finditer(r"\(h\)elp: (\S)$", want, re.M)]
    status, out = run([binary] + command[1:], ("\n".join(typed) + "\n").encode(), cwd=source)
    if status != 0:
        fail(f"{block[0]} ended with status {status}:\n{out.decode()}")
    return want, block[0] + "\n" + terminal_view(out.decode(), typed)


def check_sample(source, binary):
    blocks = session_blocks(source)
    if len(blocks) < 2:
        fail(f"want the README's first block and its sample session, have {len(blocks)} sessions")
    for n, block in blocks:
        want, have = run_session(source, binary, block)
        if have != want:
            fail(f"the README's session at line {n} differs from a real run.\n"
                 f"have:\n{have}\nwant:\n{want}")


# Where the package installs the examples, which the package's README names.
kInstalledExamples = "/usr/share/doc/pictyr/examples/"


def check_fit(source, pictyr, fit):
    """The blocks `$ pictyr-fit -p ...` of the README and of the package's README are what
    pictyr-fit prints, with the build's pictyr first on the PATH, as an installed pictyr-fit
    finds the one beside it; the installed examples are the tree's."""
    if not fit:
        print("SKIPPED: pictyr-fit is not built (its decoder libraries are missing)")
        sys.exit(SKIP)
    env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(pictyr)) + os.pathsep
               + os.environ.get("PATH", ""))
    check_quick_start_fit(source, fit, env)
    for doc in ["README.md", os.path.join("packaging", "README")]:
        text = open(os.path.join(source, doc), encoding="utf-8").read()
        blocks = [(n, b) for n, b in readme_blocks(text) if b[0].startswith("$ pictyr-fit ")]
        if not blocks:
            fail(f"{doc} shows no output of pictyr-fit")
        for n, block in blocks:
            args = [a.replace(kInstalledExamples, "examples/") for a in block[0].split()[2:]]
            if "-p" not in args:
                fail(f"the pictyr-fit block of {doc} at line {n} is not printed with -p")
            # Standard input is not a terminal here: -p never reads it.
            status, out = run([os.path.abspath(fit)] + args, cwd=source, env=env)
            want = "\n".join(block[1:]) + "\n"
            if status != 0 or out.decode() != want:
                fail(f"the pictyr-fit block of {doc} at line {n} differs from a real run "
                     f"(status {status}).\nhave:\n{out.decode()}\nwant:\n{want}")
            # With the command line above it, in an 80x24 terminal.
            if len(block) > 24 or any(len(l) >= 80 for l in block):
                fail(f"the pictyr-fit block of {doc} at line {n} does not fit 80x24")


def check_quick_start_fit(source, fit, env):
    """The command of the README's "From a build folder" installs the libraries the build
    looks for, configures again and prints a frame that fits the terminal (80x24 here, from
    the environment: no terminal is at hand)."""
    blocks = readme_blocks(readme_section(source, "From a build folder"))
    command = " ".join(l.strip() for l in blocks[0][1]) if blocks else ""
    m = re.match(r"apt-get install --no-install-recommends -y ((?:lib\S+-dev )+)&& "
                 r"cmake -S \. -B build && cmake --build build -j --target pictyr-fit && "
                 r"build/pictyr-fit (-p examples/\S+\.gif)$", command)
    if not m:
        fail(f"the command of From a build folder is not the libraries, a configure and "
             f"build/pictyr-fit -p on an example: {command}")
    fit_cmake = open(os.path.join(source, "fit", "CMakeLists.txt"), encoding="utf-8").read()
    wanted = set(re.findall(r"list\(APPEND missing (\S+)\)", fit_cmake))
    if set(m.group(1).split()) != wanted:
        fail(f"From a build folder installs {m.group(1).split()}; pictyr-fit needs {sorted(wanted)}")
    env = dict(env, COLUMNS="80", LINES="24")
    status, out = run([os.path.abspath(fit)] + m.group(2).split(), cwd=source, env=env)
    rows = out.decode().split("\n")[:-1]
    if status != 0 or not 10 <= len(rows) <= 23 or any(len(r) >= 80 for r in rows):
        fail(f"the pictyr-fit of From a build folder printed (status {status}):\n{out.decode()}")


def check_preset(source):
    """The package preset wants pictyr-fit: without one of its libraries (JPEG here, as
    if libjpeg-dev were missing) its configure fails and names the Debian package."""
    import json
    presets = json.load(open(os.path.join(source, "CMakePresets.json"), encoding="utf-8"))
    preset = next(p for p in presets["configurePresets"] if p["name"] == "package")
    if preset["cacheVariables"].get("PICTYR_REQUIRE_FIT") != "ON":
        fail("the package preset does not set PICTYR_REQUIRE_FIT")
    with tempfile.TemporaryDirectory() as build:
        args = ["cmake", "-S", source, "-B", build, "-DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON"]
        args += [f"-D{k}={v}" for k, v in preset["cacheVariables"].items()]
        status, out = run(args, timeout=300)
        out = out.decode()
        if status == 0 or "pictyr-fit" not in out or "libjpeg-dev" not in out:
            fail(f"the package's configure without libjpeg-dev ended with status {status}; "
                 f"want a failure naming pictyr-fit and libjpeg-dev:\n{out}")
        # The same configure without the requirement goes on without pictyr-fit.
        args = [a for a in args if not a.startswith("-DPICTYR_REQUIRE_FIT=")]
        status, out = run(args + ["-DPICTYR_REQUIRE_FIT=OFF"], timeout=300)
        if status != 0 or "pictyr-fit is off" not in out.decode():
            fail(f"a configure without libjpeg-dev and without the requirement ended with "
                 f"status {status}:\n{out.decode()}")


def two_commands(source):
    """The commands of the README's section "Quick start", one string each (a block's lines
    joined, as a newcomer's shell and the fresh-machine check take them)."""
    section = readme_section(source, "Quick start")
    return [" ".join(l.strip() for l in b) for _, b in readme_blocks(section)]


def check_first(source, binary):
    commands = two_commands(source)
    if len(commands) != 2:
        fail(f"want two commands in the Quick start, have {commands}")
    # The second is the test command, which CI runs too.
    if commands[1] != "tools/test-all":
        fail(f"the second command of the Quick start is not tools/test-all: {commands[1]}")
    # The first builds and then runs pictyr on a shipped example.
    m = re.search(r"&& build/pictyr (examples/\S+\.gif(?: \S+)*)$", commands[0])
    if not m:
        fail(f"the first command does not end by running build/pictyr on an example: {commands[0]}")
    args = m.group(1).split()
    status, out = run([binary] + args, b"v\nq\n", cwd=source)
    view = terminal_view(out.decode(), ["v", "q"]).split("\n")
    # The screen after v: the line of the prompt and v, the blank line, the rows, and
    # the next prompt; a terminal of 80 columns wraps a line of 80 or more.
    first = next(i for i, l in enumerate(view) if l.endswith("(h)elp: v"))
    last = next(i for i, l in enumerate(view) if l.endswith("(h)elp: q"))
    screen = view[first + 1:last + 1]
    if status != 0 or len(screen) > 24 or any(len(l) >= 80 for l in screen) or len(screen) < 10:
        fail(f"status {status}; the frame after v takes {len(screen)} lines, the widest "
             f"{max(map(len, screen))} columns; want at most 24 lines of less than 80:\n"
             + "\n".join(screen))
    blocks = session_blocks(source)
    if not blocks or blocks[0][1][0] != "$ build/pictyr " + " ".join(args):
        fail(f"the README's first session is not the first command's pictyr {' '.join(args)}")


def check_links(source):
    for name in ["README.md", "CONTRIBUTING.md"]:
        text = open(os.path.join(source, name), encoding="utf-8").read()
        links = re.findall(r"\]\(([^)#:]+)\)", text)
        if not links:
            fail(f"{name} has no links to files of the tree")
        for link in links:
            if not os.path.exists(os.path.join(source, link)):
                fail(f"{name} links to {link}, which is not in the tree")


def check_filter(source, binary):
    section = readme_section(source, "Max mode into a clean text file")
    m = re.search(r"awk '([^']*)'", section)
    if not m:
        fail("no awk filter in the README's max-mode section")
    program = m.group(1)
    gif = os.path.join(source, "examples", "sphere.gif")
    status, out = run([binary, gif, "M"])
    if status != 0:
        fail(f"max mode ended with status {status}")
    status, rows = run(["awk", program], stdin=out)
    lines = rows.decode().split("\n")
    if status != 0 or lines[-1] != "":
        fail("the filter failed or its output does not end in a line break")
    lines = lines[:-1]
    ramp = set(".,:;=+itIYVXRBMW")
    if len(lines) != 200 or any(len(l) != 320 or not set(l) <= ramp for l in lines):
        fail(f"want 200 rows of 320 ramp characters, have {len(lines)} lines")
    # The rows are the max-mode frame exactly: each row follows a line break.
    if out.decode().find("\n" + "\n".join(lines) + "End of GIF session\n") < 0:
        fail("the filtered rows are not the rows pictyr printed")


def check_man(source):
    """Both manual pages are clean for mandoc -Tlint -W warning, their NAME lines fit an
    80-column whatis, and the examples they name are the ones installed."""
    pages = [os.path.join(source, "pictyr.1"), os.path.join(source, "fit", "pictyr-fit.1")]
    for page in pages:
        text = open(page, encoding="utf-8").read()
        m = re.search(r"^\.SH NAME\n(.*?)\n\.SH", text, re.M | re.S)
        if not m:
            fail(f"{page} has no NAME section")
        name, _, what = m.group(1).replace("\\-", "-").partition(" - ")
        line = f"{name} (1)".ljust(21) + " - " + what  # as whatis and apropos print it
        if len(line) >= 80:
            fail(f"the NAME line of {page} is {len(line)} columns in whatis: {line}")
        for example in re.findall(re.escape(kInstalledExamples) + r"(\S+\.gif)", text):
            if not os.path.exists(os.path.join(source, "examples", example)):
                fail(f"{page} names the example {example}, which is not installed")
    if not shutil.which("mandoc"):
        print("SKIPPED: mandoc missing (Debian package mandoc)")
        sys.exit(SKIP)
    status, out = run(["mandoc", "-Tlint", "-W", "warning"] + pages)
    if status != 0 or out:
        fail(f"mandoc -Tlint -W warning (status {status}):\n{out.decode()}")


def check_test_all(source):
    """tools/test-all run by a user on a machine that lacks its packages prints the line
    root would run, the sanitizer runtime of the installed clang's version in it, and
    installs nothing. The machine is stand-ins on the PATH: no package installed, a user's
    id, a clang 17, and an apt-get that must not run."""
    with tempfile.TemporaryDirectory() as stubs:
        called = os.path.join(stubs, "apt-get-ran")
        for name, body in [("dpkg-query", "exit 1"), ("id", "echo 1000"),
                           ("clang++", "echo 17.0.1"), ("apt-get", f"touch {called}; exit 1")]:
            path = os.path.join(stubs, name)
            with open(path, "w") as f:
                f.write("#!/bin/sh\n" + body + "\n")
            os.chmod(path, 0o755)
        env = dict(os.environ, PATH=stubs + os.pathsep + "/usr/bin:/bin")
        status, out = run([os.path.join(source, "tools", "test-all")], env=env)
        packages = [l for l in open(os.path.join(source, "tools", "packages")).read().split("\n")
                    if l and not l.startswith("#")]
        packages = ["libclang-rt-17-dev" if p == "libclang-rt-dev" else p for p in packages]
        want = ("test-all: missing Debian packages; install them as root with:\n"
                "  apt-get install --no-install-recommends -y " + " ".join(packages) + "\n"
                "then run tools/test-all again\n")
        if status != 1 or out.decode() != want or os.path.exists(called):
            fail(f"tools/test-all as a user ended with status {status}"
                 f"{', running apt-get' if os.path.exists(called) else ''}:\n"
                 f"have:\n{out.decode()}want:\n{want}")


def files_under(root):
    found = set()
    for d, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(d, n), root))
    return found


def sections(path):
    """The names of an ELF file's sections (None for a file that is not ELF)."""
    with open(path, "rb") as f:
        if f.read(4) != b"\x7fELF":
            return None
    status, out = run(["readelf", "-S", "-W", path])
    if status != 0:
        fail(f"readelf cannot read {path}")
    return set(re.findall(r"^\s*\[\s*\d+\]\s+(\S+)", out.decode(), re.M))


# What every install lays out, under its prefix.
kInstalled = ["bin/pictyr", "bin/pictyr-fit", "share/man/man1/pictyr.1.gz",
              "share/man/man1/pictyr-fit.1.gz", "share/doc/pictyr/copyright",
              "share/doc/pictyr/changelog.gz", "share/doc/pictyr/examples/mandelbrot.gif",
              "share/doc/pictyr/examples/sphere.gif",
              "share/bash-completion/completions/pictyr-fit"]


def package_readme(build):
    """Where the package's README is installed: compressed from 4 kB on, as Debian does."""
    source = cache_value(build, "CMAKE_HOME_DIRECTORY")
    size = os.path.getsize(os.path.join(source, "packaging", "README"))
    return "share/doc/pictyr/README" + (".gz" if size >= 4096 else "")


def cache_value(build, name):
    text = open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8").read()
    m = re.search("^" + name + r":[A-Z]+=(.*)$", text, re.M)
    if not m:
        fail(f"{name} is not in the build's CMakeCache.txt")
    return m.group(1)


def check_install(build):
    with tempfile.TemporaryDirectory() as prefix:
        # A program of someone else's in the same folder, which the install leaves alone.
        os.mkdir(os.path.join(prefix, "bin"))
        other = os.path.join(prefix, "bin", "other")
        shutil.copy(os.path.join(build, "pictyr"), other)
        before = open(other, "rb").read()
        status, out = run(["cmake", "--install", build, "--prefix", prefix])
        if status != 0:
            fail("cmake --install failed:\n" + out.decode())
        if open(other, "rb").read() != before:
            fail("cmake --install changed a program it did not install")
        os.remove(other)
        found = files_under(prefix)
        for want in kInstalled + [package_readme(build)]:
            if want not in found:
                fail(f"{want} is not installed; installed: {sorted(found)}")
        if "share/doc/pictyr/README.md" in found:
            fail("the developers' README.md is installed")
        for example in ["mandelbrot.gif", "sphere.gif"]:
            with open(os.path.join(prefix, "share/doc/pictyr/examples", example), "rb") as f:
                if f.read(6) != b"GIF87a":
                    fail(f"the installed example {example} is not a GIF87a")
        for gz in [f for f in found if f.startswith("share/man/") or f.endswith(".gz")]:
            if not gz.endswith(".gz"):
                fail(f"{gz} is not compressed")
            status, _ = run(["gzip", "-t", os.path.join(prefix, gz)])
            if status != 0:
                fail(f"{gz} is not a gzip file")
        # Every program of the package that is an ELF file is stripped, notes included.
        programs = [f for f in found if f.startswith("bin/")]
        elf = {f: sections(os.path.join(prefix, f)) for f in programs}
        if elf["bin/pictyr"] is None:
            fail("the installed pictyr is not an ELF file")
        for f, names in elf.items():
            if names is not None and names & {".symtab", ".comment", ".debug_info"}:
                fail(f"the installed {f} is not stripped: it has {sorted(names)}")
        status, out = run([os.path.join(prefix, "bin", "pictyr")])
        if status != 1 or b"pictyr" not in out.lower():
            fail("the installed pictyr does not print its usage")
        # The README's way to undo an install into ~/.local leaves no file behind.
        undo = [b for _, b in readme_blocks(readme_section(cache_value(build, "CMAKE_HOME_DIRECTORY"),
                                                           "Install"))
                if "install_manifest.txt" in b[0]]
        if len(undo) != 1:
            fail("the README's Install section does not say how to undo an install")
        script = "\n".join(undo[0]).replace("build-package", build).replace("~/.local", prefix)
        status, out = run(["bash", "-e", "-c", script])
        left = files_under(prefix)
        if status != 0 or left:
            fail(f"the README's undo ended with status {status} and left {sorted(left)}:\n"
                 + out.decode())


def make_deb(build, out_dir):
    """Makes the package of the build tree in out_dir; returns its path."""
    if not shutil.which("dpkg-deb") or not shutil.which("dpkg-shlibdeps"):
        print("SKIPPED: dpkg-deb or dpkg-shlibdeps missing (Debian package dpkg-dev)")
        sys.exit(SKIP)
    status, out = run(["cpack", "-G", "DEB", "-B", out_dir,
                       "--config", os.path.join(build, "CPackConfig.cmake")], timeout=300)
    if status != 0:
        fail("cpack failed:\n" + out.decode())
    debs = [f for f in os.listdir(out_dir) if f.endswith(".deb")]
    if len(debs) != 1 or not re.match(r"pictyr_2\.0_[a-z0-9]+\.deb$", debs[0]):
        fail(f"want one pictyr_2.0_ARCH.deb, have {debs}")
    return os.path.join(out_dir, debs[0])


def check_lintian(build, kind):
    if not shutil.which("lintian"):
        print("SKIPPED: lintian missing (Debian package lintian)")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as out_dir:
        deb = make_deb(build, out_dir)
        _, out = run(["lintian", "-I", "--pedantic", deb], timeout=300)
        # One line a tag, "X: package: tag [detail]"; root's warning about itself is no tag.
        tags = [l for l in out.decode().splitlines() if re.match(r"^[EWIPXOC]: ", l)]
        if kind == "plain":
            tags = [l for l in tags if not re.match(r"^\S: \S+: hardening-", l)]
        if tags:
            fail("lintian -I --pedantic finds:\n" + "\n".join(tags))


def check_deb(build):
    with tempfile.TemporaryDirectory() as out_dir:
        deb = make_deb(build, out_dir)
        _, info = run(["dpkg-deb", "-f", deb])
        info = info.decode()
        for field in [r"^Package: pictyr$", r"^Version: 2\.0$", r"^Section: graphics$",
                      r"^Maintainer: .+<.+@.+>$", r"^Depends: .*libc6 \(>= ",
                      r"^Description: .+\n .+"]:
            if not re.search(field, info, re.M):
                fail(f"the control file has no line like {field}:\n{info}")
        # Everything the programs need is a computed Depends; nothing else is asked for.
        for field in ["Recommends", "Suggests", "Pre-Depends"]:
            if re.search("^" + field + ":", info, re.M):
                fail(f"the control file has a {field} field:\n{info}")
        # Found by the searches people make: apt-cache search ascii, "ascii art",
        # "terminal image" (each a regular expression over the name and description).
        for words in ["ascii art", "terminal image"]:
            if not re.search(words, info, re.I):
                fail(f"apt-cache search \"{words}\" would not find the package:\n{info}")
        _, listing = run(["dpkg-deb", "-c", deb])
        paths = set(re.findall(r" \.(/\S+?)/?$", listing.decode(), re.M))
        for want in kInstalled + [package_readme(build)]:
            if "/usr/" + want not in paths:
                fail(f"/usr/{want} is not in the package:\n{sorted(paths)}")
        # The package's README leads only to what the package holds, and to no file of
        # the source tree.
        source = cache_value(build, "CMAKE_HOME_DIRECTORY")
        readme = open(os.path.join(source, "packaging", "README"), encoding="utf-8").read()
        for path in re.findall(r"/usr/[^\s,;:)]*[^\s,;:).]", readme):
            if path.rstrip("/") not in paths:
                fail(f"the package's README names {path}, which the package does not hold")
        if re.search(r"\]\(|\b(README\.md|CONTRIBUTING|cmake|tools/)", readme):
            fail("the package's README links to the source tree or tells how to build it")


def main():
    what = sys.argv[1]
    if what == "sample":
        check_sample(sys.argv[2], sys.argv[3])
    elif what == "fit":
        check_fit(sys.argv[2], sys.argv[3], sys.argv[4])
    elif what == "preset":
        check_preset(sys.argv[2])
    elif what == "first":
        check_first(sys.argv[2], sys.argv[3])
    elif what == "testall":
        check_test_all(sys.argv[2])
    elif what == "man":
        check_man(sys.argv[2])
    elif what == "links":
        check_links(sys.argv[2])
    elif what == "filter":
        check_filter(sys.argv[2], sys.argv[3])
    elif what == "install":
        check_install(sys.argv[2])
    elif what == "deb":
        check_deb(sys.argv[2])
    elif what == "lintian":
        check_lintian(sys.argv[2], sys.argv[3])
    else:
        fail("usage: docs_test.py sample|fit|first|filter|links|man|testall|install|deb|lintian|preset ...")
    print("ok")


if __name__ == "__main__":
    main()
