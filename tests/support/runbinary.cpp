// Runs the built pictyr binary in a child process, or RunPictyr in this process, and
// collects its standard output; plus temporary directories and file helpers.
#include "tests/support/runbinary.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "driver/pictyr.h"

#ifndef PICTYR_BINARY
#error "PICTYR_BINARY must name the built pictyr binary"
#endif
#ifndef PICTYR_SOURCE_DIR
#error "PICTYR_SOURCE_DIR must name the source checkout"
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

// Standard error of the child goes to /dev/null: `out` holds standard output only,
// which is where pictyr writes everything.
RunResult RunBinary(const std::vector<std::string>& args, const std::string& input,
                    const std::string& cwd, unsigned long long addressLimit) {
  // A child that exits before it has read all its input must not kill the test
  // with SIGPIPE; the write then just fails with EPIPE.
  static const bool ignored = [] {
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;

  const std::string binary = PictyrBinary();
  std::vector<std::string> argStore = args;
  std::vector<char*> argv = MakeArgv(binary, argStore);

  int inPipe[2], outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("RunBinary: pipe failed");
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    throw std::runtime_error("RunBinary: pipe failed");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("RunBinary: fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    const int devnull = open("/dev/null", O_WRONLY);
    if (dup2(inPipe[0], 0) < 0 || dup2(outPipe[1], 1) < 0 || devnull < 0 || dup2(devnull, 2) < 0)
      _exit(127);
    if (chdir(cwd.c_str()) != 0) _exit(127);
    if (addressLimit != 0) {
      struct rlimit rl;
      rl.rlim_cur = static_cast<rlim_t>(addressLimit);
      rl.rlim_max = static_cast<rlim_t>(addressLimit);
      if (setrlimit(RLIMIT_AS, &rl) != 0) _exit(127);
    }
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);

  // Feed the input and drain the output together, so that neither pipe can fill up
  // and stall the other side.
  RunResult result;
  int inFd = inPipe[1];
  const int outFd = outPipe[0];
  size_t written = 0;
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  } else {
    fcntl(inFd, F_SETFL, fcntl(inFd, F_GETFL) | O_NONBLOCK);
  }
  char buf[65536];
  for (;;) {
    struct pollfd fds[2];
    int n = 0;
    fds[n++] = {outFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (inFd >= 0 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t w = write(inFd, input.data() + written, input.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if ((w < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(inFd);  // the end of the input: the program sees end of file
        inFd = -1;
      }
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t r = read(outFd, buf, sizeof buf);
      if (r > 0) {
        result.out.append(buf, static_cast<size_t>(r));
      } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // the child closed its standard output
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(outFd);

  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  return result;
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
  std::FILE* in = inBuf.empty() ? std::fopen("/dev/null", "r") : fmemopen(inBuf.data(), inBuf.size(), "r");
  char* outData = nullptr;
  size_t outSize = 0;
  std::FILE* out = open_memstream(&outData, &outSize);
  if (in == nullptr || out == nullptr) throw std::runtime_error("RunInProcess: cannot open the streams");

  char here[PATH_MAX];
  if (getcwd(here, sizeof here) == nullptr) throw std::runtime_error("RunInProcess: getcwd failed");
  if (chdir(cwd.c_str()) != 0) throw std::runtime_error("RunInProcess: cannot change to " + cwd);
  RunResult result;
  result.status = RunPictyr(static_cast<int>(argv.size() - 1), argv.data(), in, out);
  const int back = chdir(here);

  std::fclose(in);
  std::fclose(out);
  result.out.assign(outData, outSize);
  std::free(outData);
  if (back != 0) throw std::runtime_error("RunInProcess: cannot change back to " + std::string(here));
  return result;
}

namespace {

// The directories made by MakeTempDir, removed when the test program exits (unless
// PICTYR_KEEP_TEMP is set, to look at what a failing test left).
std::vector<std::string>& TempDirs() {
  static std::vector<std::string> dirs;
  return dirs;
}

void RemoveTempDirs() {
  if (std::getenv("PICTYR_KEEP_TEMP") != nullptr) return;
  for (const std::string& d : TempDirs()) {
    std::error_code ec;
    std::filesystem::remove_all(d, ec);
  }
}

}  // namespace

std::string MakeTempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string templ = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/pictyr-XXXXXX";
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("MakeTempDir: mkdtemp failed under " + templ);
  if (TempDirs().empty()) std::atexit(RemoveTempDirs);
  TempDirs().push_back(templ);
  return templ;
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

std::string CorpusDir() {
  const std::string dir = std::string(PICTYR_SOURCE_DIR) + "/../shared/corpus";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  char resolved[PATH_MAX];
  return realpath(dir.c_str(), resolved) != nullptr ? std::string(resolved) : dir;
}

}  // namespace testsupport
