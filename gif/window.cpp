// The byte window: large reads from the file into the program's own buffer.
#include "gif/window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// The smallest window: a sub-block with its count byte always fits, also when a file
// grows after its size was taken.
constexpr size_t kSmallestWindow = size_t{1} << 12;

// Only the bytes a load may reach are zeroed (the slack before Buffer and after End,
// see SealEnd): zeroing all of a large window would touch every page of it, a cost that
// small files feel.
void Allocate(ByteWindow& w, size_t capacity) {
  w.Buffer = new uint8_t[kWindowSlack + capacity + kWindowSlack] + kWindowSlack;
  std::memset(w.Buffer - kWindowSlack, 0, kWindowSlack);
  w.Capacity = capacity;
  w.Next = w.Buffer;
  w.End = w.Buffer;
  w.Dropped = 0;
}

// The bytes after End that a load from before End reaches hold 0, not whatever the
// buffer held there.
void SealEnd(ByteWindow& w) { std::memset(w.Buffer + (w.End - w.Buffer), 0, kWindowSlack); }

// A regular file smaller than the window takes a window of its own size (but not less than
// kSmallestWindow); anything else, or a size that cannot be told, the whole window.
size_t WindowFor(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return kWindowSize;
  const size_t size = static_cast<size_t>(st.st_size);
  if (size >= kWindowSize) return kWindowSize;
  return size > kSmallestWindow ? size : kSmallestWindow;
}

}  // namespace

bool OpenFileWindow(ByteWindow& w, const char* name) {
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  Allocate(w, WindowFor(fd));
  SealEnd(w);
  w.Fd = fd;
  w.Ended = false;
  return true;
}

void OpenMemoryWindow(ByteWindow& w, const uint8_t* bytes, size_t n) {
  Allocate(w, n);
  if (n > 0) std::memcpy(w.Buffer, bytes, n);
  w.End = w.Buffer + n;
  SealEnd(w);
  w.Fd = -1;
  w.Ended = true;
}

void CloseWindow(ByteWindow& w) {
  if (w.Buffer == nullptr) return;  // never opened
  if (w.Fd >= 0) close(w.Fd);
  delete[](w.Buffer - kWindowSlack);
  w = ByteWindow{};
}

size_t Refill(ByteWindow& w, size_t need) {
  size_t have = Available(w);
  if (need > w.Capacity) need = w.Capacity;
  if (w.Ended || have >= need) return have;
  // The bytes not taken yet go to the start, so that the reads can fill the rest.
  w.Dropped += static_cast<uint64_t>(w.Next - w.Buffer);
  std::memmove(w.Buffer, w.Next, have);
  w.Next = w.Buffer;
  while (have < need) {
    const ssize_t got = read(w.Fd, w.Buffer + have, w.Capacity - have);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {  // a read error ends the file, as it ends a stream's reads
      w.Ended = true;
      break;
    }
    have += static_cast<size_t>(got);
  }
  w.End = w.Buffer + have;
  SealEnd(w);
  return have;
}

size_t TakeBytes(ByteWindow& w, uint8_t* to, size_t n) {
  size_t taken = 0;
  while (taken < n) {
    size_t here = Available(w);
    if (here == 0 && (here = Refill(w, n - taken)) == 0) break;
    if (here > n - taken) here = n - taken;
    std::memcpy(to + taken, w.Next, here);
    w.Next += here;
    taken += here;
  }
  return taken;
}
