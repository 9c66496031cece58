// Where a picture to show comes from: a plain file opened safely, or standard input copied
// into the temporary folder once its first bytes say it is a picture.
#include "fit/source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fit/run.h"

namespace fit {

namespace {

// Reads from standard input until the buffer is full or the input ends; -1 on an error.
ssize_t ReadInput(char* buffer, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(STDIN_FILENO, buffer + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

}  // namespace

// Opens a picture that is a plain file, or says why not in one line.
std::FILE* OpenPicture(const Source& src) {
  const std::string& name = src.shown;
  struct stat st {};
  if (stat(src.path.c_str(), &st) != 0) {
    const int error = errno;
    struct stat link {};
    if (error == ENOENT && lstat(src.path.c_str(), &link) == 0) {
      Fail(name + ": a link to nothing");
    } else if (error == ENOENT) {
      Fail(name + ": no such file");
    } else {
      Fail(name + ": " + std::strerror(error));
    }
    return nullptr;
  }
  // Anything but a plain file could block the read or never end: refused by its kind.
  if (S_ISDIR(st.st_mode)) {
    Fail(name + ": is a folder, not a picture");
    return nullptr;
  }
  if (S_ISFIFO(st.st_mode)) {
    Fail(name + ": is a FIFO, not a picture file (pipe it into pictyr-fit - instead)");
    return nullptr;
  }
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    Fail(name + ": is a device, not a picture file");
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    Fail(name + ": is not a plain file");
    return nullptr;
  }
  const int fd = open(src.path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    Fail(name + (errno == EACCES ? std::string(": cannot be read (permission denied)")
                                 : ": " + std::string(std::strerror(errno))));
    return nullptr;
  }
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    close(fd);
    Fail(name + ": is not a plain file");
    return nullptr;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* in = fdopen(fd, "rb");
  if (in == nullptr) {
    Fail(name + ": " + std::strerror(errno));
    close(fd);
    return nullptr;
  }
  // Fewer reads than stdio's 4 KiB; one picture is open at a time.
  static char buffer[1 << 16];
  std::setvbuf(in, buffer, _IOFBF, sizeof buffer);
  return in;
}

// Copies standard input into the temporary folder, so that the picture can be decoded
// again for another size. Its first bytes decide, as a file's do, before anything is
// written; the copy stops at kMaxInputBytes. A refused input leaves no file behind.
bool ReadStandardInput() {
  const std::string name = "standard input";
  if (isatty(STDIN_FILENO)) {
    Fail("standard input is a terminal, not a picture");
    return false;
  }
  char buffer[1 << 16];
  ssize_t n = ReadInput(buffer, kSniffBytes);
  if (n < 0) {
    Fail(name + ": " + std::strerror(errno));
    return false;
  }
  if (n == 0) {
    Fail(name + ": the file is empty");
    return false;
  }
  if (Sniff(reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(n)) == Format::kUnknown) {
    Fail(name + kNotAPicture);
    return false;
  }
  const std::string path = InputFile();
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    Fail(name + ": cannot make a temporary file in " + TemporaryParent() + ": " +
         std::strerror(errno));
    return false;
  }
  uint64_t copied = 0;
  std::string why;
  for (; n > 0; n = ReadInput(buffer, sizeof buffer)) {
    if (copied + static_cast<uint64_t>(n) > kMaxInputBytes) {
      why = "more than " + std::to_string(kMaxInputBytes >> 20) +
            " MiB, more than pictyr-fit copies from standard input (name the file instead)";
      break;
    }
    if (!WriteAll(out, buffer, static_cast<size_t>(n))) {
      why = "cannot write a temporary file in " + TemporaryParent() + ": " + std::strerror(errno);
      break;
    }
    copied += static_cast<uint64_t>(n);
  }
  if (why.empty() && n < 0) why = std::strerror(errno);
  close(out);
  if (!why.empty()) {
    unlink(path.c_str());
    Fail(name + ": " + why);
    return false;
  }
  return true;
}

// The picture's format and its file's size, from its first bytes; kUnknown if unreadable.
Format FormatOf(const Source& src, uint64_t& fileBytes) {
  std::FILE* in = OpenPicture(src);
  if (in == nullptr) return Format::kUnknown;
  struct stat st {};
  fileBytes = fstat(fileno(in), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  uint8_t head[16] = {};
  const size_t got = std::fread(head, 1, sizeof head, in);
  std::fclose(in);
  return Sniff(head, got);
}

// The name pictyr gets for the picture, which its capture file records: the file's own
// name, without its folders.
std::string BaseName(const std::string& name) {
  std::string base = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
  if (base.empty() || base == "." || base == "..") base = "picture";
  if (base == "pictyrs") base = "pictyrs.gif";  // the capture link has that name
  return base;
}

}  // namespace fit
