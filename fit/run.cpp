// pictyr-fit's process side: the temporary folder, the signals that end it (one handler for
// them all), and every child process: pictyr and the worker that fits a picture anew.
#include "fit/run.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fit/fit.h"

namespace fit {

namespace {

// The temporary folder's names and pictyr's process: what a signal handler needs, in fixed
// storage, for it may run at any moment and removing the files must not allocate.
// Changed only with the signals blocked.
struct Temporary {
  char root[PATH_MAX];
  char view[PATH_MAX];
  char input[PATH_MAX];
  char gif[PATH_MAX];
  char link[PATH_MAX];
  volatile sig_atomic_t made;
  volatile pid_t child;
  volatile pid_t worker;
  sigset_t caught;  // the signals whose handler is pictyr-fit's (pictyr gets them as default)
};
Temporary temporary{};
std::string parentShown;  // where the folder is made, as messages show it
int hereFd = -1;          // the current folder, opened when a path through it is first wanted
int gifFd = -1;           // the memory file of the GIF pictyr reads, while there is one
bool inWorker = false;    // a worker's memory file would end with it, before pictyr reads it

// The terminal held by a session, given back by the signal handler: fixed storage again.
struct HeldTerminal {
  volatile sig_atomic_t held;
  int fd;
  termios saved;
  char leave[256];
  size_t leaveSize;
};
HeldTerminal terminal{};

// The signals that end pictyr-fit and that it can catch.
const int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,   SIGXCPU,
                        SIGXFSZ, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};

void OnSignal(int signal) { DieBySignal(signal); }

// Blocks the signals above while the folder's names change.
struct Blocked {
  sigset_t old;
};
Blocked Block() {
  sigset_t all;
  sigemptyset(&all);
  for (const int s : kSignals) sigaddset(&all, s);
  Blocked b{};
  sigprocmask(SIG_BLOCK, &all, &b.old);
  return b;
}
void Unblock(const Blocked& b) { sigprocmask(SIG_SETMASK, &b.old, nullptr); }

bool Copy(char* to, const std::string& from) {
  if (from.size() >= PATH_MAX) return false;
  std::memcpy(to, from.c_str(), from.size() + 1);
  return true;
}

}  // namespace

void RemoveTemporary() {
  if (!temporary.made) return;
  if (temporary.link[0] != '\0') unlink(temporary.link);
  if (temporary.gif[0] != '\0') unlink(temporary.gif);
  if (temporary.input[0] != '\0') unlink(temporary.input);
  if (temporary.view[0] != '\0') rmdir(temporary.view);
  rmdir(temporary.root);
  temporary.made = 0;
}

namespace {

// The terminal's modes and screen as before the session, unless another process group (a
// shell, after a stop) owns the terminal now. Safe in a signal handler.
void GiveTerminalBack() {
  if (!terminal.held) return;
  terminal.held = 0;
  if (tcgetpgrp(terminal.fd) != getpgrp()) return;
  for (size_t done = 0; done < terminal.leaveSize;) {
    const ssize_t w = write(terminal.fd, terminal.leave + done, terminal.leaveSize - done);
    if (w <= 0 && errno != EINTR) break;
    if (w > 0) done += static_cast<size_t>(w);
  }
  while (tcsetattr(terminal.fd, TCSANOW, &terminal.saved) != 0 && errno == EINTR) {
  }
}

void EndChild(volatile pid_t& slot) {
  const pid_t pid = slot;
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  slot = 0;
}

// A child's signals as pictyr-fit was given them: the default for those it catches, none
// blocked.
void PlainSignals() {
  for (const int s : kSignals) {
    if (sigismember(&temporary.caught, s)) signal(s, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

void DieBySignal(int signal) {
  GiveTerminalBack();
  EndChild(temporary.child);
  EndChild(temporary.worker);
  RemoveTemporary();
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(signal, &plain, nullptr);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, signal);
  sigprocmask(SIG_UNBLOCK, &one, nullptr);
  raise(signal);
  _exit(128 + signal);  // a signal whose default is not to end the process
}

void OwnSignals() {
  static bool owned = false;
  if (owned) return;
  owned = true;
  sigemptyset(&temporary.caught);
  struct sigaction act {};
  act.sa_handler = OnSignal;
  sigemptyset(&act.sa_mask);
  for (const int s : kSignals) sigaddset(&act.sa_mask, s);
  for (const int s : kSignals) {
    struct sigaction old {};
    // A signal ignored by whoever started pictyr-fit (nohup) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &act, nullptr);
    sigaddset(&temporary.caught, s);
  }
}

void HoldTerminal(int fd, const termios& saved, const std::string& leave) {
  const Blocked b = Block();
  terminal.fd = fd;
  terminal.saved = saved;
  terminal.leaveSize = leave.size() < sizeof terminal.leave ? leave.size() : 0;
  std::memcpy(terminal.leave, leave.data(), terminal.leaveSize);
  terminal.held = 1;
  Unblock(b);
}

void ReleaseTerminal() { terminal.held = 0; }

bool MakeTemporary() {
  OwnSignals();
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env != nullptr && *env != '\0' ? env : "/tmp";
  parentShown = Shown(dir);
  const std::string pattern = dir + "/pictyr-fit.XXXXXX";
  // Every path in the folder fits PATH_MAX: "/view/" and a file name of at most NAME_MAX.
  if (pattern.size() + 6 + NAME_MAX >= PATH_MAX) {
    Fail("cannot make a temporary folder: the name of TMPDIR is too long");
    return false;
  }
  const Blocked b = Block();
  Copy(temporary.root, pattern);
  const bool made = mkdtemp(temporary.root) != nullptr;
  const int error = errno;
  if (made) {
    temporary.made = 1;
    Copy(temporary.input, std::string(temporary.root) + "/input");
  }
  Unblock(b);
  if (!made) {
    Fail("cannot make a temporary folder in " + Shown(dir) + ": " + std::strerror(error));
    return false;
  }
  const std::string view = std::string(temporary.root) + "/view";
  if (mkdir(view.c_str(), 0700) != 0) {
    Fail("cannot make a temporary folder in " + parentShown + ": " + std::strerror(errno));
    return false;
  }
  Copy(temporary.view, view);
  return true;
}

std::string ViewFolder() { return temporary.view; }
std::string InputFile() { return temporary.input; }
std::string TemporaryParent() { return parentShown; }

std::string PathHere(const std::string& name) {
  char here[PATH_MAX];
  if (getcwd(here, sizeof here) != nullptr && std::strlen(here) + 1 + name.size() < PATH_MAX) {
    return std::string(here) + "/" + name;
  }
  // A folder deeper than PATH_MAX has no path a program can open; the kernel's link to the
  // open folder reaches it at any depth, for as long as pictyr-fit runs (pictyr never
  // outlives it).
  if (hereFd < 0) hereFd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(hereFd) + "/" + name;
}

std::string SetGifName(const std::string& name) {
  const std::string path = ViewFolder() + "/" + name;
  const Blocked b = Block();
  if (temporary.gif[0] != '\0') unlink(temporary.gif);
  Copy(temporary.gif, path);
  Unblock(b);
  return path;
}

bool WriteAll(int fd, const void* data, size_t n) {
  const auto* bytes = static_cast<const char*>(data);
  for (size_t done = 0; done < n;) {
    const ssize_t w = write(fd, bytes + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

namespace {

// The memory file of `bytes`, or -1 (errno set).
int MemoryFile(const std::vector<uint8_t>& bytes) {
#ifdef MFD_CLOEXEC
  const int fd = memfd_create("pictyr-fit.gif", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!WriteAll(fd, bytes.data(), bytes.size())) {
    const int error = errno;
    close(fd);
    errno = error;
    return -1;
  }
  return fd;
#else
  (void)bytes;
  errno = ENOSYS;
  return -1;
#endif
}

bool InMemory(const char* folder) {
  constexpr long kTmpfsMagic = 0x01021994;  // linux/magic.h's TMPFS_MAGIC
  struct statfs fs {};
  return statfs(folder, &fs) == 0 && static_cast<long>(fs.f_type) == kTmpfsMagic;
}

}  // namespace

bool WriteGif(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (gifFd >= 0) close(gifFd), gifFd = -1;  // the previous picture's, unlinked already
  if (!inWorker && !InMemory(temporary.view)) {
    const int fd = MemoryFile(bytes);
    if (fd >= 0) {
      // pictyr opens the link, which reaches the memory file for as long as pictyr-fit
      // holds it open (pictyr never outlives pictyr-fit).
      const std::string target = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
      // Without /proc (a bare chroot) the link would reach nothing: the file is written.
      if (access(target.c_str(), R_OK) != 0) {
        close(fd);
      } else if (symlink(target.c_str(), path.c_str()) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return false;
      } else {
        gifFd = fd;
        return true;
      }
    }
  }
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = WriteAll(fd, bytes.data(), bytes.size());
  const int error = errno;
  if (close(fd) != 0 && ok) return false;
  errno = error;
  return ok;
}

bool LinkCapture() {
  const std::string link = ViewFolder() + "/pictyrs";
  const Blocked b = Block();
  const bool ok = Copy(temporary.link, link);
  Unblock(b);
  if (!ok || symlink(PathHere("pictyrs").c_str(), link.c_str()) != 0) {
    Fail("cannot make a temporary link in " + parentShown + ": " + std::strerror(errno));
    return false;
  }
  return true;
}

std::string FindPictyr() {
  const auto runnable = [](const std::string& p) {
    struct stat st {};
    return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0;
  };
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string beside(self, static_cast<size_t>(n));
    beside = beside.substr(0, beside.rfind('/') + 1) + "pictyr";
    if (runnable(beside)) return beside;
  }
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  for (size_t at = 0; at <= rest.size();) {
    size_t end = rest.find(':', at);
    if (end == std::string::npos) end = rest.size();
    std::string dir = rest.substr(at, end - at);
    if (dir.empty()) dir = ".";
    if (dir[0] != '/') dir = PathHere(dir);
    if (runnable(dir + "/pictyr")) return dir + "/pictyr";
    at = end + 1;
  }
  Fail("pictyr not found beside pictyr-fit or on PATH");
  return "";
}

pid_t StartPictyr(const std::string& pictyr, const std::vector<std::string>& args, int in, int out,
                  bool followParent, bool ownGroup) {
  std::vector<std::string> all{pictyr};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const Blocked b = Block();
  pid_t pid = -1;
  if (!followParent) {
    // Without a parent to follow, a spawn that shares the memory until the exec is faster
    // than a fork.
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (in != STDIN_FILENO) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    if (out != STDOUT_FILENO) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, temporary.view);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &temporary.caught);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownGroup) flags |= POSIX_SPAWN_SETPGROUP;  // a group of its own: pgroup 0
    posix_spawnattr_setflags(&attr, flags);
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  } else {
    const pid_t parent = getpid();
    pid = fork();
    if (pid == 0) {
#ifdef __linux__
      // pictyr ends when pictyr-fit does, however it ends.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
      if (getppid() != parent) _exit(127);
      if (ownGroup) setpgid(0, 0);
      PlainSignals();
      if ((in != STDIN_FILENO && dup2(in, STDIN_FILENO) < 0) ||
          (out != STDOUT_FILENO && dup2(out, STDOUT_FILENO) < 0) || chdir(temporary.view) != 0) {
        _exit(127);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  if (pid > 0) temporary.child = pid;
  Unblock(b);
  return pid;
}

int WaitPictyr(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  temporary.child = 0;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

void EndPictyr(pid_t pid) {
  const Blocked b = Block();
  if (temporary.child == pid) EndChild(temporary.child);
  Unblock(b);
}

pid_t StartWorker(const std::function<bool()>& work, int errors) {
  std::fflush(stderr);
  const Blocked b = Block();
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
#ifdef __linux__
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    if (getppid() != parent) _exit(127);
    inWorker = true;
    PlainSignals();
    // The session's own handlers (size, stop, continue) are its alone: the worker stops and
    // goes on with the terminal's job as a plain process does.
    for (const int s : {SIGWINCH, SIGTSTP, SIGCONT}) {
      struct sigaction old {};
      if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) signal(s, SIG_DFL);
    }
    if (errors != STDERR_FILENO && dup2(errors, STDERR_FILENO) < 0) _exit(127);
    bool ok = false;
    try {
      ok = work();
    } catch (...) {
      ok = false;
    }
    std::fflush(stderr);
    _exit(ok ? 0 : 1);  // the parent's exit handlers and buffers are not the worker's
  }
  if (pid > 0) temporary.worker = pid;
  Unblock(b);
  return pid;
}

bool WaitWorker(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      status = 1;
      break;
    }
  }
  const Blocked b = Block();
  if (temporary.worker == pid) temporary.worker = 0;
  Unblock(b);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void EndWorker(pid_t pid) {
  const Blocked b = Block();
  if (temporary.worker == pid) EndChild(temporary.worker);
  Unblock(b);
}

namespace {

constexpr size_t kMaxOutput = size_t{64} << 20;

}  // namespace

bool RunPictyrCollect(const std::string& pictyr, const std::vector<std::string>& args,
                      const std::string& commands, std::string& output, int& status) {
  int toChild[2];
  int fromChild[2];
  if (pipe2(toChild, O_CLOEXEC) != 0) return false;
  if (pipe2(fromChild, O_CLOEXEC) != 0) {
    close(toChild[0]), close(toChild[1]);
    return false;
  }
  const pid_t pid = StartPictyr(pictyr, args, toChild[0], fromChild[1], false);
  close(toChild[0]);
  close(fromChild[1]);
  if (pid < 0) {
    close(toChild[1]), close(fromChild[0]);
    return false;
  }
  // The commands are a few bytes: they fit the pipe at once, before any output is read.
  // A pictyr that has already ended makes the write fail, and the SIGPIPE it raises is
  // taken here rather than ending pictyr-fit.
  if (!commands.empty()) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t old;
    sigprocmask(SIG_BLOCK, &pipeSignal, &old);
    if (write(toChild[1], commands.data(), commands.size()) < 0 && errno == EPIPE) {
      const timespec now{0, 0};
      sigtimedwait(&pipeSignal, nullptr, &now);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  close(toChild[1]);
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = read(fromChild[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A frame is at most a million characters; past 64 MiB the rest is not kept.
    if (output.size() < kMaxOutput) output.append(buffer, static_cast<size_t>(n));
  }
  close(fromChild[0]);
  status = WaitPictyr(pid);
  return true;
}

}  // namespace fit
