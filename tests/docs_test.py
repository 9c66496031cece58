#!/usr/bin/env python3
"""Checks that what the README and the packaging promise is what the build does.

  docs_test.py sample  SOURCE BINARY          the README's sample session is a real run
  docs_test.py filter  SOURCE BINARY          the README's max-mode filter keeps only the rows
  docs_test.py install BUILD                  `cmake --install` lays out the stripped program
                                              and the compressed manual pages
  docs_test.py deb     BUILD                  `cpack -G DEB` makes a package with the right fields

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


def run(args, stdin=b"", cwd=None, timeout=120):
    """Runs args bounded; returns (status, stdout bytes). A timeout fails the test."""
    p = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                         stderr=subprocess.STDOUT, cwd=cwd, start_new_session=True,
                         preexec_fn=limits)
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
    m = re.search(r"^## " + re.escape(heading) + r"\n(.*?)(?=^## |\Z)", text, re.M | re.S)
    if not m:
        fail(f"README has no section '## {heading}'")
    return m.group(1)


def check_sample(source, binary):
    section = readme_section(source, "A sample session")
    raw = section.splitlines()
    first = next(i for i, l in enumerate(raw) if l.startswith("    $ "))
    block = []
    for l in raw[first:]:
        if l and not l.startswith("    "):
            break  # the code block ends at the first line of text after it
        block.append(l[4:])
    while block and block[-1] == "":
        block.pop()
    want = "\n".join(block) + "\n"
    command = block[0][2:].split()
    typed = [m.group(1) for m in re.finditer(r"\(h\)elp: (\S)$", want, re.M)]
    status, out = run([binary] + command[1:], ("\n".join(typed) + "\n").encode(), cwd=source)
    # A terminal echoes each typed command and its Enter after the prompt.
    have = out.decode()
    pieces = have.split("(h)elp: ")
    if len(pieces) != len(typed) + 1:
        fail(f"{len(pieces) - 1} prompts for {len(typed)} commands:\n{have}")
    have = pieces[0] + "".join("(h)elp: " + t + "\n" + p for t, p in zip(typed, pieces[1:]))
    have = block[0] + "\n" + have
    if status != 0 or have != want:
        fail(f"status {status}; the README's sample differs from a real run.\nhave:\n{have}\nwant:\n{want}")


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


def files_under(root):
    found = set()
    for d, _, names in os.walk(root):
        for n in names:
            found.add(os.path.relpath(os.path.join(d, n), root))
    return found


def has_symbols(path):
    status, out = run(["readelf", "-S", "-W", path])
    return status != 0 or b".symtab" in out


def check_install(build):
    with tempfile.TemporaryDirectory() as prefix:
        status, out = run(["cmake", "--install", build, "--prefix", prefix])
        if status != 0:
            fail("cmake --install failed:\n" + out.decode())
        found = files_under(prefix)
        for want in ["bin/pictyr", "bin/pictyr-fit", "share/man/man1/pictyr.1.gz",
                     "share/man/man1/pictyr-fit.1.gz"]:
            if want not in found:
                fail(f"{want} is not installed; installed: {sorted(found)}")
        for page in [f for f in found if f.startswith("share/man/")]:
            if not page.endswith(".gz"):
                fail(f"{page} is not compressed")
            status, _ = run(["gzip", "-t", os.path.join(prefix, page)])
            if status != 0:
                fail(f"{page} is not a gzip file")
        if has_symbols(os.path.join(prefix, "bin", "pictyr")):
            fail("the installed pictyr is not stripped")
        status, out = run([os.path.join(prefix, "bin", "pictyr")])
        if status != 1 or b"pictyr" not in out.lower():
            fail("the installed pictyr does not print its usage")


def check_deb(build):
    if not shutil.which("dpkg-deb") or not shutil.which("dpkg-shlibdeps"):
        print("SKIPPED: dpkg-deb or dpkg-shlibdeps missing (Debian package dpkg-dev)")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory() as out_dir:
        status, out = run(["cpack", "-G", "DEB", "-B", out_dir,
                           "--config", os.path.join(build, "CPackConfig.cmake")], timeout=300)
        if status != 0:
            fail("cpack failed:\n" + out.decode())
        debs = [f for f in os.listdir(out_dir) if f.endswith(".deb")]
        if len(debs) != 1 or not re.match(r"pictyr_2\.0_[a-z0-9]+\.deb$", debs[0]):
            fail(f"want one pictyr_2.0_ARCH.deb, have {debs}")
        deb = os.path.join(out_dir, debs[0])
        _, info = run(["dpkg-deb", "-f", deb])
        info = info.decode()
        for field in [r"^Package: pictyr$", r"^Version: 2\.0$", r"^Section: graphics$",
                      r"^Maintainer: .+<.+@.+>$", r"^Depends: .*libc6",
                      r"^Recommends: .*imagemagick", r"^Description: .+\n .+"]:
            if not re.search(field, info, re.M):
                fail(f"the control file has no line like {field}:\n{info}")
        _, listing = run(["dpkg-deb", "-c", deb])
        listing = listing.decode()
        for want in ["./usr/bin/pictyr", "./usr/bin/pictyr-fit", "./usr/share/man/man1/pictyr.1.gz",
                     "./usr/share/man/man1/pictyr-fit.1.gz"]:
            if want not in listing:
                fail(f"{want} is not in the package:\n{listing}")


def main():
    what = sys.argv[1]
    if what == "sample":
        check_sample(sys.argv[2], sys.argv[3])
    elif what == "filter":
        check_filter(sys.argv[2], sys.argv[3])
    elif what == "install":
        check_install(sys.argv[2])
    elif what == "deb":
        check_deb(sys.argv[2])
    else:
        fail("usage: docs_test.py sample|filter|install|deb ...")
    print("ok")


if __name__ == "__main__":
    main()
