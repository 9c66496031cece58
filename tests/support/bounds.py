"""Bounds shared by the Python suites. Every process a case starts carries a mark in its
environment, so that whatever outlives the case, or the whole run when CTest kills it at
its timeout, is found and ended whatever its parent or process group (a tmux server leaves
both behind). And a case has a budget of CPU time, as a test of the C++ suites has."""

import os
import resource
import signal
import time

kMark = "PICTYR_TEST_MARK"
# CPU seconds a case may use, its children included (the C++ suites' watchdog has the
# same); each child is limited to what is left of it.
kCaseCpuSeconds = 20


def marked(env, mark):
    return dict(env, **{kMark: mark})


def running(pid):
    """Whether pid is a process that has not ended (a zombie has: it waits to be reaped)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def carrying(mark):
    """The processes (other than this one) whose environment carries mark, or a mark under
    it (mark/...)."""
    want, below = f"{kMark}={mark}".encode(), f"{kMark}={mark}/".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                words = f.read().split(b"\0")
        except OSError:
            continue
        if any(w == want or w.startswith(below) for w in words):
            found.append(int(entry))
    return found


def end_marked(mark, wait=0.0):
    """Waits up to `wait` seconds for the processes carrying mark to end, then kills what is
    left until none is; returns the pids that had to be killed."""
    deadline = time.monotonic() + wait
    while carrying(mark) and time.monotonic() < deadline:
        time.sleep(0.02)
    killed = []
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        left = carrying(mark)
        if not left:
            break
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            if pid not in killed:
                killed.append(pid)
        time.sleep(0.02)
    return killed


def guard(mark):
    """Starts a guardian, detached from this process's parent and group, that ends every
    process carrying mark once this process has ended, however it ends (CTest kills a test
    at its timeout with no cleanup run)."""
    r, w = os.pipe()  # not inherited by the programs the cases exec
    pid = os.fork()
    if pid == 0:
        try:
            if os.fork() == 0:
                os.setsid()
                null = os.open(os.devnull, os.O_RDWR)
                for fd in (0, 1, 2):  # CTest waits for its pipes to close
                    os.dup2(null, fd)
                os.closerange(3, r)
                os.closerange(r + 1, 1 << 16)
                while os.read(r, 1):
                    pass
                end_marked(mark)
        finally:
            os._exit(0)
    os.close(r)
    os.waitpid(pid, 0)
    return w  # held until this process ends


class CpuBudget:
    """The CPU time of a case's programs: that of its children once reaped (a child's
    children count once it has reaped them)."""

    def __init__(self, seconds=kCaseCpuSeconds):
        self.seconds = seconds
        self.start = self.used_now()

    @staticmethod
    def used_now():
        kids = resource.getrusage(resource.RUSAGE_CHILDREN)
        return kids.ru_utime + kids.ru_stime

    def left(self):
        return self.seconds - (self.used_now() - self.start)

    def child_limit(self):
        """The RLIMIT_CPU of the next child: what is left, at least a second."""
        return max(1, int(self.left() + 0.999))
