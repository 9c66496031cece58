// The fast decoder's destination: the chunk placed with PlaceRun, or the rows of the
// store's first image written in place (gif/destination.h states what they rely on).
#include "gif/destination.h"

#include <algorithm>
#include <cstring>

namespace {

// Narrower rows would give a row's end more work than the copy it saves.
constexpr uint16_t kInPlaceWidth = 1024;
constexpr size_t kReserve = kOverrun + kPastEnd;

// The store address of the current row's first index when the row can be written in
// place; nullptr otherwise. Only asked for in the store's first image.
uint8_t* InPlaceRow(const GifState& g) {
  const ImageDesc& d = g.idesc;
  const Placement& p = g.place;
  const size_t stride = static_cast<size_t>(g.gdesc.gd_Width) + 1;
  if (p.Done || p.interleave != 0 || d.id_Width < kInPlaceWidth) return nullptr;
  if (static_cast<size_t>(d.id_Left) + d.id_Width > stride) return nullptr;
  const size_t row = static_cast<size_t>(p.Ypos) + d.id_Top;  // below 2^17: no wrap
  const size_t end = row * stride + d.id_Left + d.id_Width;   // the row's end in the store
  if (row >= g.gdesc.gd_Height || end + kReserve > g.gdesc.gd_Height * stride) return nullptr;
  return g.BitPlane[row] + d.id_Left;
}

// The row in place holds the image's indices up to dst, which may lie past the row's end,
// and the writes may have reached kPastEnd bytes past dst: the indices past the row's end
// are placed where they belong (from a copy in the chunk), every other byte from the
// row's end (or dst) on is 0 again, and the placement moves on past them.
void RowWritten(Destination& o, GifState& g) {
  Placement& p = g.place;
  uint8_t* const end = o.row + g.idesc.id_Width;
  uint8_t* const reach = o.dst + kPastEnd;
  if (o.dst < end) {  // the image's data ended inside the row
    std::memset(o.dst, 0, static_cast<size_t>(reach - o.dst));
    p.Xpos = static_cast<uint16_t>(o.dst - o.row);
    return;
  }
  const size_t over = static_cast<size_t>(o.dst - end);
  std::memcpy(o.chunk, end, over);
  std::memset(end, 0, static_cast<size_t>(reach - end));
  NextRow(g);
  PlaceRun(g, o.chunk, over);
}

void Begin(Destination& o, const GifState& g) {
  if (o.row != nullptr) {
    o.buf = o.row;
    o.dst = o.row + g.place.Xpos;
    o.full = o.row + g.idesc.id_Width;
  } else {
    o.buf = o.dst = o.chunk;
    o.full = o.chunk + kChunk;
  }
}

}  // namespace

void StartDestination(Destination& o, GifState& g, const ByteWindow& in, DestinationRoom& room) {
  o.chunk = room.chunk;
  o.room = room.places;
  o.Places = nullptr;
  o.Flat = false;
  o.row = g.StoreZero ? InPlaceRow(g) : nullptr;
  g.StoreZero = false;
  o.rowStart = WindowPosition(in);
  Begin(o, g);
}

void NextDestination(Destination& o, GifState& g, const ByteWindow& in) {
  if (o.row != nullptr) {
    RowWritten(o, g);
    o.row = InPlaceRow(g);
    // A row from a sixteenth of its bytes or less: a flat picture, whose long strings
    // come back. Elsewhere the loop without Places runs (and makes none).
    const uint64_t taken = WindowPosition(in);
    o.Flat = o.row != nullptr && 16 * (taken - o.rowStart) <= g.idesc.id_Width;
    o.rowStart = taken;
    if (o.Flat && o.Places == nullptr) {  // 16 KiB of stack, filled when first needed
      std::fill(o.room, o.room + kTableSize + 1, kNoPlace);
      o.Places = o.room;
    }
  } else {
    PlaceRun(g, o.chunk, static_cast<size_t>(o.dst - o.chunk));
  }
  Begin(o, g);
}

void FinishDestination(Destination& o, GifState& g) {
  if (o.row != nullptr)
    RowWritten(o, g);
  else
    PlaceRun(g, o.chunk, static_cast<size_t>(o.dst - o.chunk));
}
