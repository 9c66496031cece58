// pictyr-fit: shows a picture of the common formats whole with pictyr, fitted to the
// terminal. The picture is read here, with each format's own library, shrunk or enlarged to
// pictyr's cells, and given to pictyr as a temporary GIF87a.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "fit/fit.h"
#include "fit/run.h"
#include "fit/showing.h"
#include "fit/source.h"

namespace fit {

namespace {

constexpr char kVersion[] = "2.0";

// Shows each picture named, one after the other, in the way the options and the terminal
// ask for; the status of the last that failed.
int Run(const Options& o) {
  const std::string pictyr = FindPictyr();
  if (pictyr.empty() || !MakeTemporary()) return 1;
  if (!o.print && !LinkCapture()) return 1;
  int result = 0;
  bool first = true;
  for (const std::string& name : o.names) {
    const bool fromStdin = name == "-";
    Source src{fromStdin ? InputFile() : name, fromStdin ? "standard input" : Shown(name),
               fromStdin ? "stdin" : BaseName(name)};
    if (fromStdin && !ReadStandardInput()) {
      result = 1;
      continue;
    }
    int status = 0;
    if (o.print) {
      if (o.names.size() > 1) {
        std::printf("%s==> %s <==\n", first ? "" : "\n", src.shown.c_str());
        std::fflush(stdout);
      }
      status = PrintPicture(o, src, pictyr);
    } else {
      // A terminal session where the keys and the screen are terminals; else pipe mode.
      int keys = -1;
      if (isatty(STDOUT_FILENO)) {
        if (!fromStdin && isatty(STDIN_FILENO)) {
          keys = STDIN_FILENO;
        } else if (fromStdin) {
          keys = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        }
      }
      if (keys >= 0) {
        status = SessionPicture(o, src, pictyr, keys);
        if (keys != STDIN_FILENO) close(keys);
      } else {
        status = PipePicture(o, src, pictyr, fromStdin);
      }
    }
    first = false;
    if (status != 0) result = status;
  }
  RemoveTemporary();
  return result;
}

}  // namespace

}  // namespace fit

int main(int argc, char** argv) {
  fit::Options o;
  switch (fit::ParseArguments(argc, argv, o)) {
    case fit::Parsed::kHelp: fit::PrintUsage(stdout); return 0;
    case fit::Parsed::kVersion: std::printf("pictyr-fit %s\n", fit::kVersion); return 0;
    case fit::Parsed::kUsage: return 2;
    case fit::Parsed::kRun: break;
  }
  // Typed at a terminal with the output sent elsewhere: the frame goes there, as with -p.
  if (!o.print && !isatty(STDOUT_FILENO) && isatty(STDIN_FILENO)) o.print = true;
  try {
    return fit::Run(o);
  } catch (const std::bad_alloc&) {
    fit::RemoveTemporary();
    fit::Fail("out of memory");
    return 1;
  }
}
