// The fast decoder's destination: the chunk placed with PlaceRun, or the rows of the
// store's first image written in place (gif/destination.h states what they rely on).
#include "gif/destination.h"

#include <cstring>

namespace {

// Narrower rows would give a row's end more work than the copy it saves.
constexpr uint16_t kInPlaceWidth = 1024;
constexpr size_t kReserve = kOverrun + kPastEnd;

}  // namespace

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

void RowWritten(GifState& g, uint8_t* row, uint8_t* dst, uint8_t* chunk) {
  Placement& p = g.place;
  uint8_t* const end = row + g.idesc.id_Width;
  uint8_t* const reach = dst + kPastEnd;
  if (dst < end) {  // the image's data ended inside the row
    std::memset(dst, 0, static_cast<size_t>(reach - dst));
    p.Xpos = static_cast<uint16_t>(dst - row);
    return;
  }
  const size_t over = static_cast<size_t>(dst - end);
  std::memcpy(chunk, end, over);
  std::memset(end, 0, static_cast<size_t>(reach - end));
  NextRow(g);
  PlaceRun(g, chunk, over);
}
