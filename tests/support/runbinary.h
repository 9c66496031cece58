// Runs the real pictyr binary (or drives RunPictyr in-process) and captures what it
// writes, for end-to-end tests that compare exact bytes. A child can never run away:
// it runs in a process group of its own under file-size and CPU limits, and the whole
// group is killed at its timeout.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  std::string out;       // everything written to standard output
  int status = -1;       // exit status (or -1 if it did not exit normally)
  int signal = 0;        // the signal that ended it (0 if it exited)
  bool stopped = false;  // the runner killed it: timeout or too much output
  long maxRssKiB = -1;   // peak resident size of the child, from its rusage
  pid_t group = -1;      // its process group, gone once the run is over
};

// The children a test starts share a budget of CPU time, that of the test itself
// (PICTYR_TEST_CPU_SECONDS), and each is limited to what is left of it: a loop in pictyr
// costs a test seconds, not minutes. A test whose children have spent it fails at its next
// Start with an exception that names it.
//
// What a child may use. A child that passes a limit is stopped by the system
// (SIGXFSZ, SIGXCPU); one that outlives its timeout or writes more than outputBytes to
// standard output is killed with its whole process group by the runner, which reports
// that as a test failure together with what the child printed so far.
struct RunLimits {
  unsigned long long addressBytes = 0;        // RLIMIT_AS; 0: none
  unsigned long long fileBytes = 1ull << 30;  // RLIMIT_FSIZE: no file beyond 1 GiB
  unsigned cpuSeconds = 0;  // RLIMIT_CPU; 0: what is left of the test's budget (below)
  std::chrono::milliseconds timeout{60000};  // wall clock
  size_t outputBytes = size_t{256} << 20;    // standard output kept
};

// A child started by Start: its process group, the two ends of its pipes and what it
// has written so far. Destroying it kills and reaps the whole group.
struct Child {
  pid_t pid = -1;
  int in = -1;   // its standard input (-1 once closed)
  int out = -1;  // its standard output (-1 once it has ended)
  std::string output;
  std::string command;  // for messages
  RunLimits limits;
  std::chrono::steady_clock::time_point deadline;
  bool stopped = false;

  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();
};

// Starts argv[0] with the arguments in directory cwd, standard input and output on
// pipes, standard error on /dev/null.
void Start(Child& c, const std::vector<std::string>& argv, const std::string& cwd,
           const RunLimits& limits = {});
// Writes all of bytes to the child's standard input, draining its output meanwhile.
void Send(Child& c, const std::string& bytes);
void CloseInput(Child& c);
// Reads the child's output until it holds at least `size` bytes, it ends, or `wait`
// passes. Returns whether it holds that much.
bool ReadUntil(Child& c, size_t size, std::chrono::milliseconds wait);
// Closes its input, reads its output to the end, waits for it (killing the group at
// the deadline), kills what is left of the group and reaps it.
RunResult Finish(Child& c);

// The path of the built pictyr binary (set by CMake as PICTYR_BINARY).
std::string PictyrBinary();

// Runs the binary with args (not counting the program name) in directory cwd, feeding
// `input` on standard input (closed after it).
RunResult RunBinary(const std::vector<std::string>& args, const std::string& input,
                    const std::string& cwd, const RunLimits& limits);
// The same with the default limits and an optional address-space limit in bytes.
RunResult RunBinary(const std::vector<std::string>& args, const std::string& input = "",
                    const std::string& cwd = ".", unsigned long long addressLimit = 0);
// Any program, argv[0] its path: the same runner.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input,
                     const std::string& cwd, const RunLimits& limits = {});

// Calls RunPictyr in-process with the same arguments, input and working directory,
// with this process's files limited to 1 GiB for the length of the run.
RunResult RunInProcess(const std::vector<std::string>& args, const std::string& input = "",
                       const std::string& cwd = ".");

// A fresh empty directory under the system's temporary directory, readable only by
// this user, removed when the test program exits, or by the next test program if this
// one was killed (unless PICTYR_KEEP_TEMP is set, to look at what a test left).
std::string MakeTempDir();
// The same, removed again when it goes out of scope, whether the test passed or not.
struct TempDir {
  const std::string path = MakeTempDir();
  TempDir() = default;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
};

// Reads a whole file ("" if missing); writes bytes to a file.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Whether two outputs are equal. On failure it shows both whole when they are short,
// else their sizes and the first difference (byte, line and column) with a little of
// each around it: a failing comparison of a large output must not flood the log.
::testing::AssertionResult SameText(const std::string& have, const std::string& want);

// The shared corpus directory ("" when it is absent; tests then say so and skip).
std::string CorpusDir();
// The names of the .gif files in dir (the corpus), sorted.
std::vector<std::string> CorpusFiles(const std::string& dir);

}  // namespace testsupport
