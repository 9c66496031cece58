// The picture store and the placement of colour indices in sequential or interlaced
// row order.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "driver/error.h"
#include "gif/gif.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

// Sets the huge-page advice of the whole huge pages inside [block, block + size).
// Huge pages only ever come from extents that lie wholly in an advised range.
void AdviseRange(uint8_t* block, size_t size, int advice) {
#if defined(MADV_HUGEPAGE)
  const uintptr_t from = (reinterpret_cast<uintptr_t>(block) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(block) + size) & ~(kHugePage - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
#else
  (void)block;
  (void)size;
  (void)advice;
#endif
}

// Huge pages make the first touch of a large picture cost a few faults instead of one
// per small page, but they commit 2 MiB at a time. They are asked for only where that
// commits nothing more than small pages would: the rows of an image that leaves less
// than a small page unwritten between the end of one row and the start of the next,
// so that it writes into every small page of those rows. A narrow image on a wide
// screen keeps small pages, one or a few per row. An image that reaches the store's
// last row also takes the store's last, partial huge page when the store fills at
// least half of it: the rest of its mapping is then committed unwritten, at most 1 MiB.
void AdviseImageRows(GifState& g) {
#if defined(MADV_HUGEPAGE)
  const ImageDesc& d = g.idesc;
  const size_t stride = static_cast<size_t>(g.gdesc.gd_Width) + 1;
  const size_t rows = g.gdesc.gd_Height;
  const size_t top = d.id_Top;
  const size_t left = d.id_Left;
  if (top >= rows || left >= stride || d.id_Width == 0 || d.id_Height == 0) return;
  const size_t bottom = top + d.id_Height < rows ? top + d.id_Height : rows;  // clipped
  const size_t right = left + d.id_Width < stride ? left + d.id_Width : stride;
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  if (stride - (right - left) >= page) return;  // a whole small page of a row unwritten
  size_t end = bottom * stride;
  if (bottom == rows && g.StoreMapped != 0 && g.StoreMapped - end <= kHugePage / 2)
    end = g.StoreMapped;
  AdviseRange(g.StoreBlock + top * stride, end - top * stride, MADV_HUGEPAGE);
#else
  (void)g;
#endif
}

// A zeroed block of size bytes that starts on a huge-page boundary, mapped with its
// length rounded up to whole huge pages (pages are committed only when touched), so that
// huge pages can cover the store from its first byte. Sets StoreMapped; nullptr when
// the block is too small for huge pages or the mapping fails.
uint8_t* MapAligned(GifState& g, size_t size) {
#if defined(MADV_HUGEPAGE)
  if (size < kHugePage) return nullptr;
  const size_t length = (size + kHugePage - 1) & ~(kHugePage - 1);
  // Map a huge page more than needed and give back what lies outside the aligned part.
  void* raw =
      mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t base = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (base + kHugePage - 1) & ~(kHugePage - 1);
  if (aligned > base) munmap(raw, aligned - base);
  munmap(reinterpret_cast<void*>(aligned + length), base + kHugePage - aligned);  // never 0
  g.StoreMapped = length;
  return reinterpret_cast<uint8_t*>(aligned);
#else
  (void)g;
  (void)size;
  return nullptr;
#endif
}

}  // namespace

void AllocateStore(GifState& g) {
  const size_t rows = g.gdesc.gd_Height;
  const size_t stride = static_cast<size_t>(g.gdesc.gd_Width) + 1;  // 65536 for 65535: no wrap
  // One zeroed block: the system maps it lazily, so a huge declared screen costs only
  // the pages that are written or read. At least one byte so that a zero-sized store
  // is not mistaken for a failed allocation.
  g.BitPlane = static_cast<uint8_t**>(std::malloc(rows ? rows * sizeof(uint8_t*) : 1));
  if (g.BitPlane == nullptr) ERROR("Not enough memory\n");
  g.StoreMapped = 0;
  g.StoreBlock = MapAligned(g, rows * stride);
  if (g.StoreBlock == nullptr)
    g.StoreBlock = static_cast<uint8_t*>(std::calloc(rows ? rows * stride : 1, 1));
  if (g.StoreBlock == nullptr) ERROR("Not enough memory\n");
#if defined(MADV_NOHUGEPAGE)
  // Small pages unless an image asks for more (see AdviseImageRows), also where the
  // system would otherwise give huge pages to every large block.
  AdviseRange(g.StoreBlock, g.StoreMapped ? g.StoreMapped : rows * stride, MADV_NOHUGEPAGE);
#endif
  for (size_t r = 0; r < rows; ++r) g.BitPlane[r] = g.StoreBlock + r * stride;
  g.StoreZero = true;
}

void FreeStore(GifState& g) {
  if (g.StoreMapped != 0)
    munmap(g.StoreBlock, g.StoreMapped);
  else
    std::free(g.StoreBlock);
  std::free(g.BitPlane);
  g.StoreBlock = nullptr;
  g.StoreMapped = 0;
  g.StoreZero = false;
  g.BitPlane = nullptr;
}

void StartPlacement(GifState& g) {
  g.place.Xpos = 0;
  g.place.Ypos = 0;
  // An image without width or height has no place for any pixel.
  g.place.Done = g.idesc.id_Width == 0 || g.idesc.id_Height == 0;
  AdviseImageRows(g);
}

void NextRow(GifState& g) {
  Placement& p = g.place;
  p.Xpos = 0;
  p.Ypos += LeaveStep[p.interleave];
  if (p.Ypos < g.idesc.id_Height) return;
  for (;;) {
    if (p.interleave == 0 || p.interleave == 4) {
      p.Done = true;
      return;
    }
    p.interleave = static_cast<uint16_t>(p.interleave + 1);
    p.Ypos = LeaveFirst[p.interleave];
    if (p.Ypos < g.idesc.id_Height) return;
  }
}

void AddPixel(GifState& g, uint8_t index) {
  Placement& p = g.place;
  if (p.Done) return;  // surplus indices have no place
  // Store positions without 16-bit wrap; a pixel outside the store is dropped.
  const uint32_t XStore = static_cast<uint32_t>(p.Xpos) + g.idesc.id_Left;
  const uint32_t YStore = p.Ypos + g.idesc.id_Top;
  if (YStore < g.gdesc.gd_Height && XStore <= g.gdesc.gd_Width) g.BitPlane[YStore][XStore] = index;
  p.Xpos = static_cast<uint16_t>(p.Xpos + 1);
  if (p.Xpos == g.idesc.id_Width) NextRow(g);
}

void PlaceRun(GifState& g, const uint8_t* src, size_t n) {
  Placement& p = g.place;
  const ImageDesc& d = g.idesc;
  while (n > 0 && !p.Done) {
    size_t k = static_cast<size_t>(d.id_Width - p.Xpos);
    if (k > n) k = n;
    const uint32_t YStore = p.Ypos + d.id_Top;
    const uint32_t XStore = static_cast<uint32_t>(p.Xpos) + d.id_Left;
    if (YStore < g.gdesc.gd_Height && XStore <= g.gdesc.gd_Width) {
      size_t fit = static_cast<size_t>(g.gdesc.gd_Width) + 1 - XStore;  // clip at the row's end
      std::memcpy(g.BitPlane[YStore] + XStore, src, k < fit ? k : fit);
    }
    src += k;
    n -= k;
    p.Xpos = static_cast<uint16_t>(p.Xpos + k);
    if (p.Xpos == d.id_Width) NextRow(g);
  }
}
