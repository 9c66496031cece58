// The byte window the GIF is read through: one buffer the program owns, filled from the
// file's descriptor in large reads (or holding a copy of bytes given in memory). The
// stream records, the block loop and the code reader all take their bytes from it, in
// file order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gif/hints.h"

// The window's size: a file of up to this many bytes takes one read (into a window of its
// own size when it is a regular file), a larger one a read each time the bytes in the
// window run short.
constexpr size_t kWindowSize = size_t{1} << 18;
// Bytes before Buffer and after End that may be loaded (their values unused), so that an
// 8-byte load may start at any byte before End, and a 2-byte load 2 bytes before any byte
// from Buffer on.
constexpr size_t kWindowSlack = 8;

struct ByteWindow {
  uint8_t* Buffer;  // Capacity bytes, with kWindowSlack more on either side; every byte a load
                    // may reach (the slack before it, up to End + kWindowSlack) initialised
  size_t Capacity;
  const uint8_t* Next;  // the next byte to take
  const uint8_t* End;   // the end of the bytes read into Buffer so far
  int Fd;               // the file's descriptor; -1 for bytes given in memory
  bool Ended;           // the file has ended: End is its end
  uint64_t Dropped;     // bytes taken that Refill has moved out of Buffer
};

// Opens the named file for reading; false when it cannot be opened.
bool OpenFileWindow(ByteWindow& w, const char* name);
// A window over a copy of n bytes (for tests and the fuzzer): they are the whole file.
void OpenMemoryWindow(ByteWindow& w, const uint8_t* bytes, size_t n);
// Closes an opened window; a value-initialised one that was never opened is left alone.
void CloseWindow(ByteWindow& w);

inline size_t Available(const ByteWindow& w) { return static_cast<size_t>(w.End - w.Next); }

// Makes at least `need` bytes (at most Capacity) available from Next, fewer only at the
// end of the file, and returns how many are. It reads from the file only while fewer
// have arrived, so it waits for no byte that is not needed (the file may be a pipe).
// The bytes before Next may move: a pointer into the window is stale after it.
PICTYR_COLD size_t Refill(ByteWindow& w, size_t need);

// The next byte, or -1 at the end of the file.
inline int32_t TakeByte(ByteWindow& w) {
  if (w.Next == w.End && Refill(w, 1) == 0) return -1;
  return *w.Next++;
}

// Up to n bytes into `to`; returns how many were taken: fewer only at the end of the
// file, with every byte up to it taken.
size_t TakeBytes(ByteWindow& w, uint8_t* to, size_t n);

// How many bytes of the file have been taken.
inline uint64_t WindowPosition(const ByteWindow& w) {
  return w.Dropped + static_cast<uint64_t>(w.Next - w.Buffer);
}
