// Runs the real pictyr binary (or drives RunPictyr in-process) and captures what it
// writes, for end-to-end tests that compare exact bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  std::string out;  // everything written to standard output
  int status = -1;  // exit status (or -1 if it did not exit normally)
};

// The path of the built pictyr binary (set by CMake as PICTYR_BINARY).
std::string PictyrBinary();

// Runs the binary with args (not counting the program name) in directory cwd, feeding
// `input` on standard input (closed after it), with an optional virtual-memory limit
// in bytes (0: none; applied with setrlimit(RLIMIT_AS) in the child).
RunResult RunBinary(const std::vector<std::string>& args, const std::string& input = "",
                    const std::string& cwd = ".", unsigned long long addressLimit = 0);

// Calls RunPictyr in-process with the same arguments, input and working directory.
RunResult RunInProcess(const std::vector<std::string>& args, const std::string& input = "",
                       const std::string& cwd = ".");

// A fresh empty directory of its own under the system's temporary directory.
std::string MakeTempDir();
// Reads a whole file ("" if missing); writes bytes to a file.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// The shared corpus directory ("" when it is absent; tests then say so and skip).
std::string CorpusDir();

}  // namespace testsupport
