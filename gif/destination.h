// Internal to the decoder: where the fast LZW decoder writes its strings, a chunk of a
// buffer placed in the store when full, or a row of the store written in place.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "gif/gif.h"

// Strings are written one after the other from Destination::dst on. The fast loop looks
// at `full` only where a code runs into the next sub-block and after a string of more
// than 8 bytes: in between come only strings of 1 to 8 bytes, at most one per bit of a
// sub-block and one more, then one string of at most kOutCodeSize + 1 bytes, and a piece
// may reach 7 bytes past a string's end. kOverrun is what may be written past `full`
// before the loop returns; a long string's copy reaches kPastEnd bytes past its end.
// Literal mode looks at every code.
constexpr int kChunk = 1 << 14;
constexpr int kShortCodes = 8 * 255 + 1;
constexpr size_t kOverrun = 8 * kShortCodes + kOutCodeSize + 16;
constexpr int kPastEnd = 32;
constexpr size_t kBufferSize = kChunk + kOverrun;

// Rows in place: where a row was written in the store, a table code's string longer than
// kCopyAbove bytes is copied from there, when it lies whole within one row (Places) and
// at most kNear bytes back; shorter ones take their one or few pieces.
constexpr unsigned kCopyAbove = 16;
constexpr uint32_t kNoPlace = 0xFFFFFFFF;  // no store offset a string that long starts at
constexpr uint32_t kNear = 1 << 18;

// The stack room of one image's decoding: the chunk buffer (also the bounce buffer of the
// rows in place) and the places, filled when first needed.
struct DestinationRoom {
  alignas(8) uint8_t chunk[kBufferSize];
  uint32_t places[kTableSize + 1];  // and one for FreeCode at a full table
};

// The destination, chosen once a row or chunk. A row is written in place only in the
// store's first image (StoreZero), which has left every byte after its current index 0,
// when the image is not interlaced (a later pass would write between rows already
// written), its rows are at least kInPlaceWidth wide and not clipped at the store's right
// edge, and the row with kOverrun + kPastEnd bytes after it lies in the store. The writes
// past the row's end then land in bytes that hold 0 and that the image has not written
// yet; NextDestination zeroes them again and places the indices past the end where they
// belong. Everywhere else the chunk serves, placed with PlaceRun.
struct Destination {
  uint8_t* buf;   // the chunk, or the row of the store being written in place
  uint8_t* dst;   // the end of the strings written so far, from buf on
  uint8_t* full;  // where the modes return, so that the strings are placed
  // Rows in place: for each code, the store offset of its string written whole within
  // one row by this image (kNoPlace when none is known; kept only by the loop for flat
  // rows, and reset for the codes a clear code takes out). nullptr until that loop first
  // runs.
  uint32_t* Places;
  bool Flat;          // the last row took a sixteenth of its bytes or less: keep Places
  uint8_t* row;       // the row in place; nullptr: the chunk
  uint64_t rowStart;  // the input's position where the row's data started
};

// The rows in place's steps, out of line. The store address of the current row's first
// index when the row can be written in place; nullptr otherwise.
uint8_t* InPlaceRow(const GifState& g);
// The row in place starting at `row` holds the image's indices up to dst, which may lie
// past the row's end, and the writes may have reached kPastEnd bytes past dst: the indices
// past the row's end are placed where they belong (from a copy in `chunk`), every other
// byte from the row's end (or dst) on is 0 again, and the placement moves on past them.
void RowWritten(GifState& g, uint8_t* row, uint8_t* dst, uint8_t* chunk);

// The steps below are inline, and the ones above get values, not the Destination: one
// whose address reaches a call that is not inlined stays in memory under clang++, and the
// decoder's loop reloads it (photo-2048 98.4 M instructions against 91.9 M).
inline void BeginDestination(Destination& o, const GifState& g, DestinationRoom& room) {
  if (o.row != nullptr) {
    o.buf = o.row;
    o.dst = o.row + g.place.Xpos;
    o.full = o.row + g.idesc.id_Width;
  } else {
    o.buf = o.dst = room.chunk;
    o.full = room.chunk + kChunk;
  }
}

// The first destination of an image, before its data (the window at its first byte).
inline void StartDestination(Destination& o, GifState& g, const ByteWindow& in,
                             DestinationRoom& room) {
  o.Places = nullptr;
  o.Flat = false;
  o.row = g.StoreZero ? InPlaceRow(g) : nullptr;
  g.StoreZero = false;
  o.rowStart = WindowPosition(in);
  BeginDestination(o, g, room);
}

// The destination is full (dst >= full): its strings are placed, and the next one starts.
inline void NextDestination(Destination& o, GifState& g, const ByteWindow& in,
                            DestinationRoom& room) {
  if (o.row != nullptr) {
    RowWritten(g, o.row, o.dst, room.chunk);
    o.row = InPlaceRow(g);
    // A row from a sixteenth of its bytes or less: a flat picture, whose long strings
    // come back. Elsewhere the loop without Places runs (and makes none).
    const uint64_t taken = WindowPosition(in);
    o.Flat = o.row != nullptr && 16 * (taken - o.rowStart) <= g.idesc.id_Width;
    o.rowStart = taken;
    if (o.Flat && o.Places == nullptr) {  // 16 KiB of stack, filled when first needed
      std::fill(room.places, room.places + kTableSize + 1, kNoPlace);
      o.Places = room.places;
    }
  } else {
    PlaceRun(g, room.chunk, static_cast<size_t>(o.dst - room.chunk));
  }
  BeginDestination(o, g, room);
}

// The image has ended (or failed): what was written is placed.
inline void FinishDestination(Destination& o, GifState& g, DestinationRoom& room) {
  if (o.row != nullptr)
    RowWritten(g, o.row, o.dst, room.chunk);
  else
    PlaceRun(g, room.chunk, static_cast<size_t>(o.dst - room.chunk));
}

// True when the n bytes before p were written into this row or chunk, so that they can
// be read back.
inline bool WrittenBefore(const Destination& o, const uint8_t* p, unsigned n) {
  return p - o.buf >= n;
}

// The codes from `from` up to `to` (not included) leave the table at a clear code, and
// their places with them.
inline void ForgetPlaces(Destination& o, int from, int to) {
  if (o.Places != nullptr) std::fill(o.Places + from, o.Places + to, kNoPlace);
}

// Where p lies in the store (rows in place): below 2^32, as the store's size is.
inline uint32_t StoreOffset(const GifState& g, const uint8_t* p) {
  return static_cast<uint32_t>(p - g.StoreBlock);
}
