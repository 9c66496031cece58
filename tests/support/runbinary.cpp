// Runs the built pictyr binary (or any program) in a child process of its own group
// under limits, or RunPictyr in this process, and collects its standard output; plus
// temporary directories and file helpers.
#include "tests/support/runbinary.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "driver/pictyr.h"

#ifndef PICTYR_BINARY
#error "PICTYR_BINARY must name the built pictyr binary"
#endif
#ifndef PICTYR_SOURCE_DIR
#error "PICTYR_SOURCE_DIR must name the source checkout"
#endif
#ifndef PICTYR_TEST_CPU_SECONDS
#error "PICTYR_TEST_CPU_SECONDS must give the CPU seconds a test may use"
#endif

namespace testsupport {

namespace {

// argv for the program: its name, then the arguments; the strings stay owned by args.
std::vector<char*> MakeArgv(const std::string& name, std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name.c_str()));
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

std::string PictyrBinary() { return PICTYR_BINARY; }

namespace {

using Clock = std::chrono::steady_clock;

// Once per test program: a child that exits before it has read all its input must
// not kill the test with SIGPIPE (the write then just fails with EPIPE); and the
// children's own children come to this process when their parent dies, so that the
// runner can reap the whole group.
void PrepareRunner() {
  static const bool done = [] {
    signal(SIGPIPE, SIG_IGN);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    return true;
  }();
  (void)done;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The last bytes a child wrote, for a failure message.
std::string Tail(const std::string& out) {
  constexpr size_t kShown = 2000;
  return out.size() <= kShown ? out : "..." + out.substr(out.size() - kShown);
}

// Kills the child's whole group and reports it as a failure of the running test.
void Stop(Child& c, const std::string& why) {
  kill(-c.pid, SIGKILL);
  if (c.stopped) return;
  c.stopped = true;
  c.deadline = std::min(c.deadline, Clock::now());
  ADD_FAILURE() << c.command << ": " << why << "; the whole process group was killed. "
                << "Its standard output so far (" << c.output.size() << " bytes):\n"
                << Tail(c.output);
}

// Whether the child has ended, leaving it unreaped (a zombie keeps its pid, so its
// process group cannot be confused with a new one).
bool Ended(const Child& c) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(c.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == c.pid;
}

// Reaps what is left of the group: members whose parent died are this process's
// children (PrepareRunner), and each has been sent SIGKILL.
void ReapGroup(pid_t group) {
  for (;;) {
    if (waitpid(-group, nullptr, 0) > 0) continue;
    if (errno == EINTR) continue;
    break;  // ECHILD: no member left
  }
}

// Moves output from the child's pipe into c.output, and input from `pending` into the
// child, until `until` (never past the deadline), until the output holds `want` bytes
// or until all of `pending` is sent. Returns false once the output has ended.
bool Pump(Child& c, Clock::time_point until, size_t want = SIZE_MAX,
          const std::string* pending = nullptr, size_t* sent = nullptr) {
  until = std::min(until, c.deadline);
  while (c.out >= 0) {
    if (c.output.size() >= want) return true;
    const Clock::time_point now = Clock::now();
    // Once the group is dead its pipe ends; a holder outside the group is not waited for.
    if (c.stopped && now >= c.deadline + std::chrono::seconds(5)) CloseFd(c.out);
    if (c.out < 0) break;
    if (now >= c.deadline && !c.stopped) {
      Stop(c, "still running after " + std::to_string(c.limits.timeout.count()) + " ms");
    }
    if (now >= until && !c.stopped) return true;
    struct pollfd fds[2];
    nfds_t n = 0;
    fds[n++] = {c.out, POLLIN, 0};
    const bool sending = pending != nullptr && c.in >= 0 && *sent < pending->size();
    if (sending) fds[n++] = {c.in, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    const int timeout = c.stopped ? 100 : static_cast<int>(std::clamp<long long>(left, 0, 50));
    if (poll(fds, n, timeout) < 0 && errno != EINTR) break;
    if (sending && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = write(c.in, pending->data() + *sent, pending->size() - *sent);
      if (w > 0) *sent += static_cast<size_t>(w);
      if (w < 0 && errno != EAGAIN && errno != EINTR)
        *sent = pending->size();  // it stopped reading
      if (*sent == pending->size()) return true;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      char buf[65536];
      const ssize_t r = read(c.out, buf, sizeof buf);
      if (r > 0) {
        c.output.append(buf, static_cast<size_t>(r));
        if (c.output.size() > c.limits.outputBytes && !c.stopped)
          Stop(c, "wrote more than " + std::to_string(c.limits.outputBytes) + " bytes");
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        CloseFd(c.out);  // the output has ended
      }
    }
    // A child that has ended while something of its group still holds the pipe.
    if (c.out >= 0 && Ended(c)) kill(-c.pid, SIGKILL);
  }
  return false;
}

// The CPU seconds the reaped children of the running test have used.
double& ChildCpuOfThisTest() {
  static const ::testing::TestInfo* test = nullptr;
  static double used = 0;
  const ::testing::TestInfo* now = ::testing::UnitTest::GetInstance()->current_test_info();
  if (now != test) {
    test = now;
    used = 0;
  }
  return used;
}

// The RLIMIT_CPU of a child about to start: its own limit, cut to what is left of the
// test's budget.
unsigned ChildCpuLimit(const RunLimits& limits, const std::string& command) {
  const double left = PICTYR_TEST_CPU_SECONDS - ChildCpuOfThisTest();
  if (left < 0.5)
    throw std::runtime_error("the programs this test ran have used its " +
                             std::to_string(PICTYR_TEST_CPU_SECONDS) +
                             " s of CPU time (a loop?); not started: " + command);
  const unsigned whole = static_cast<unsigned>(left + 0.999);  // rounded up
  return limits.cpuSeconds == 0 ? whole : std::min(limits.cpuSeconds, whole);
}

void SetLimit(int resource, unsigned long long soft, unsigned long long hard) {
  struct rlimit rl;
  rl.rlim_cur = static_cast<rlim_t>(soft);
  rl.rlim_max = static_cast<rlim_t>(hard);
  if (setrlimit(resource, &rl) != 0) _exit(127);
}

}  // namespace

Child::~Child() {
  if (pid <= 0) return;
  kill(-pid, SIGKILL);
  CloseFd(in);
  CloseFd(out);
  ReapGroup(pid);
}

void Start(Child& c, const std::vector<std::string>& argv, const std::string& cwd,
           const RunLimits& limits) {
  PrepareRunner();
  std::vector<std::string> argStore(argv.begin() + 1, argv.end());
  std::vector<char*> cargv = MakeArgv(argv[0], argStore);
  c.limits = limits;
  c.command = argv[0];
  for (size_t i = 1; i < argv.size(); ++i) c.command += " " + argv[i];
  const unsigned cpuSeconds = ChildCpuLimit(limits, c.command);

  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("Start: pipe failed");
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    throw std::runtime_error("Start: pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("Start: fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    setpgid(0, 0);
    // The file-size limit stops a child as it would stop the program run by hand, even
    // where the test's own runner ignores the limit's signal (an ignored signal stays
    // ignored across exec).
    signal(SIGXFSZ, SIG_DFL);
    const int devnull = open("/dev/null", O_WRONLY);
    if (dup2(inPipe[0], 0) < 0 || dup2(outPipe[1], 1) < 0 || devnull < 0 || dup2(devnull, 2) < 0)
      _exit(127);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (limits.addressBytes != 0) SetLimit(RLIMIT_AS, limits.addressBytes, limits.addressBytes);
    SetLimit(RLIMIT_FSIZE, limits.fileBytes, limits.fileBytes);
    SetLimit(RLIMIT_CPU, cpuSeconds, cpuSeconds + 1);
    SetLimit(RLIMIT_CORE, 0, 0);  // a child stopped by a limit leaves no core file
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  setpgid(pid, pid);  // also here, so that the group exists whichever runs first
  c.pid = pid;
  c.deadline = Clock::now() + limits.timeout;
  close(inPipe[0]);
  close(outPipe[1]);
  c.in = inPipe[1];
  c.out = outPipe[0];
  fcntl(c.in, F_SETFL, fcntl(c.in, F_GETFL) | O_NONBLOCK);
  fcntl(c.out, F_SETFL, fcntl(c.out, F_GETFL) | O_NONBLOCK);
}

void Send(Child& c, const std::string& bytes) {
  size_t sent = 0;
  while (c.in >= 0 && sent < bytes.size() && Pump(c, c.deadline, SIZE_MAX, &bytes, &sent)) {
  }
}

void CloseInput(Child& c) { CloseFd(c.in); }

bool ReadUntil(Child& c, size_t size, std::chrono::milliseconds wait) {
  Pump(c, Clock::now() + wait, size);
  return c.output.size() >= size;
}

RunResult Finish(Child& c) {
  CloseInput(c);
  while (Pump(c, c.deadline)) {
  }
  // The output has ended; the child may still be running.
  for (auto nap = std::chrono::microseconds(50); !Ended(c);) {
    if (Clock::now() >= c.deadline) {
      Stop(c, "still running after " + std::to_string(c.limits.timeout.count()) +
                  " ms, its output closed");
      break;
    }
    std::this_thread::sleep_for(nap);
    nap = std::min(nap * 2, std::chrono::microseconds(20000));
  }
  kill(-c.pid, SIGKILL);  // whatever the child left running
  RunResult r;
  int wstatus = 0;
  struct rusage ru {};
  while (wait4(c.pid, &wstatus, 0, &ru) < 0 && errno == EINTR) {
  }
  ChildCpuOfThisTest() += static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                          static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  ReapGroup(c.pid);
  r.out = std::move(c.output);
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  r.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
  r.stopped = c.stopped;
  r.maxRssKiB = ru.ru_maxrss;
  r.group = c.pid;
  c.pid = -1;
  return r;
}

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                     const std::string& cwd, const RunLimits& limits) {
  Child c;
  Start(c, argv, cwd, limits);
  Send(c, input);
  return Finish(c);
}

RunResult RunBinary(const std::vector<std::string>& args, const std::string& input,
                    const std::string& cwd, const RunLimits& limits) {
  std::vector<std::string> argv = {PictyrBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, input, cwd, limits);
}

RunResult RunBinary(const std::vector<std::string>& args, const std::string& input,
                    const std::string& cwd, unsigned long long addressLimit) {
  RunLimits limits;
  limits.addressBytes = addressLimit;
  return RunBinary(args, input, cwd, limits);
}

// Not thread-safe: it changes the process's working directory for the length of the
// run (the capture file is written in the current directory), then changes it back.
RunResult RunInProcess(const std::vector<std::string>& args, const std::string& input,
                       const std::string& cwd) {
  std::vector<std::string> argStore = args;
  const std::string name = "pictyr";
  std::vector<char*> argv = MakeArgv(name, argStore);

  // fmemopen refuses an empty buffer on some C libraries; /dev/null gives the same
  // immediate end of file.
  std::string inBuf = input;
  std::FILE* in =
      inBuf.empty() ? std::fopen("/dev/null", "r") : fmemopen(inBuf.data(), inBuf.size(), "r");
  char* outData = nullptr;
  size_t outSize = 0;
  std::FILE* out = open_memstream(&outData, &outSize);
  if (in == nullptr || out == nullptr)
    throw std::runtime_error("RunInProcess: cannot open the streams");

  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) throw std::runtime_error("RunInProcess: getcwd failed");
  if (chdir(cwd.c_str()) != 0) throw std::runtime_error("RunInProcess: cannot change to " + cwd);
  // A fault that writes the capture file without end must not fill the disk: past
  // the limit the test program itself is stopped (SIGXFSZ).
  struct rlimit files;
  getrlimit(RLIMIT_FSIZE, &files);
  struct rlimit limited = files;
  if (limited.rlim_cur == RLIM_INFINITY || limited.rlim_cur > RunLimits{}.fileBytes)
    limited.rlim_cur = static_cast<rlim_t>(RunLimits{}.fileBytes);
  setrlimit(RLIMIT_FSIZE, &limited);
  RunResult result;
  result.status = RunPictyr(static_cast<int>(argv.size() - 1), argv.data(), in, out);
  setrlimit(RLIMIT_FSIZE, &files);
  const int back = chdir(here);

  std::fclose(in);
  std::fclose(out);
  result.out.assign(outData, outSize);
  std::free(outData);
  if (back != 0)
    throw std::runtime_error("RunInProcess: cannot change back to " + std::string(here));
  return result;
}

namespace {

constexpr char kTempPrefix[] = "pictyr-test-";

bool KeepTemp() { return std::getenv("PICTYR_KEEP_TEMP") != nullptr; }

std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != '\0' ? base : "/tmp";
}

// The directories made by MakeTempDir, removed when the test program exits.
std::vector<std::string>& TempDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void RemoveTempDirs() {
  if (KeepTemp()) return;
  for (const std::string& d : TempDirs()) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

// A test program killed at its timeout cannot remove its directories; they carry its
// process id, so the next test program removes those whose program is gone.
void RemoveOrphanedTempDirs() {
  if (KeepTemp()) return;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(TempBase(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kTempPrefix, 0) != 0) continue;
    const long owner = std::strtol(name.c_str() + sizeof kTempPrefix - 1, nullptr, 10);
    if (owner <= 0 || (kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH))
      std::filesystem::remove_all(entry.path(), ec);
  }
}

}  // namespace

std::string MakeTempDir() {
  if (TempDirs().empty()) {
    RemoveOrphanedTempDirs();
    std::atexit(RemoveTempDirs);
  }
  // mkdtemp makes the directory readable and writable by this user only.
  std::string templ = TempBase() + "/" + kTempPrefix + std::to_string(getpid()) + "-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr)
    throw std::runtime_error("MakeTempDir: mkdtemp failed under " + templ);
  TempDirs().push_back(templ);
  return templ;
}

TempDir::~TempDir() {
  if (KeepTemp()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string ReadFileBytes(const std::string& path) {
  std::FILE* fh = std::fopen(path.c_str(), "rb");
  if (fh == nullptr) return "";
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fh)) > 0) bytes.append(buf, n);
  std::fclose(fh);
  return bytes;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
  std::FILE* fh = std::fopen(path.c_str(), "wb");
  if (fh == nullptr) throw std::runtime_error("WriteFileBytes: cannot open " + path);
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fh) == bytes.size();
  if (std::fclose(fh) != 0 || !ok) throw std::runtime_error("WriteFileBytes: cannot write " + path);
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFileBytes(path, std::string(bytes.begin(), bytes.end()));
}

::testing::AssertionResult SameText(const std::string& have, const std::string& want) {
  if (have == want) return ::testing::AssertionSuccess();
  constexpr size_t kWhole = 1000;  // outputs up to this size are shown whole
  if (have.size() <= kWhole && want.size() <= kWhole)
    return ::testing::AssertionFailure()
           << "output (" << have.size() << " bytes):\n  " << ::testing::PrintToString(have)
           << "\nwanted (" << want.size() << " bytes):\n  " << ::testing::PrintToString(want);
  size_t at = 0;  // the first byte that differs, or the end of the shorter one
  while (at < have.size() && at < want.size() && have[at] == want[at]) ++at;
  const auto line = std::count(have.begin(), have.begin() + at, '\n') + 1;
  const size_t lineStart = at == 0 ? 0 : have.rfind('\n', at - 1) + 1;  // npos + 1 wraps to 0
  const size_t column = at - lineStart + 1;
  constexpr size_t kBefore = 40, kAfter = 80;
  const size_t from = at < kBefore ? 0 : at - kBefore;
  auto around = [&](const std::string& s) {
    return from >= s.size() ? std::string("\"\" (ended)")
                            : ::testing::PrintToString(s.substr(from, at - from + kAfter));
  };
  return ::testing::AssertionFailure()
         << "output of " << have.size() << " bytes, wanted " << want.size()
         << " bytes; they first differ at byte " << at << " (line " << line << ", column " << column
         << "). From byte " << from << ":\n  output: " << around(have)
         << "\n  wanted: " << around(want);
}

std::string CorpusDir() {
  const std::string dir = std::string(PICTYR_SOURCE_DIR) + "/../shared/corpus";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  char resolved[PATH_MAX];
  return realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir;
}

std::vector<std::string> CorpusFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string n = entry.path().filename().string();
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".gif") == 0) files.push_back(n);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testsupport
