// GIF87a stream records: signature, screen descriptor, colour maps, image descriptors
// and the byte that closes an image's data.
#include <cstring>

#include "driver/error.h"
#include "gif/gif.h"
#include "gif/wrap.h"

void FlipWord(uint16_t* word) {
  // The field holds the file's two bytes as they were read: low byte first.
  uint8_t b[2];
  std::memcpy(b, word, 2);
  *word = static_cast<uint16_t>(b[0] | (b[1] << 8));
}

namespace {

// Reads `colours` entries of 3 bytes into table from index 0; false if one is cut short.
bool ReadColourMap(RGB* table, int16_t colours, ByteWindow& in) {
  for (int16_t i = 0; i < colours; ++i) {
    uint8_t e[3];
    if (TakeBytes(in, e, 3) != 3) return false;
    table[i].rgb_Red = e[0];
    table[i].rgb_Green = e[1];
    table[i].rgb_Blue = e[2];
  }
  return true;
}

int16_t MapEntries(uint8_t info) { return static_cast<int16_t>(1 << ((info & 7) + 1)); }

}  // namespace

void ReadStreamHeader(GifState& g, ByteWindow& in, std::FILE* out) {
  char sig[7];
  sig[6] = 0;
  if (TakeBytes(in, reinterpret_cast<uint8_t*>(sig), 6) != 6 || std::strcmp(sig, "GIF87a") != 0)
    ERROR("Not an 87a GIF file...\n");

  uint8_t raw[7];
  if (TakeBytes(in, raw, 7) != 7) ERROR("Error reading screen descriptor\n");
  GIFdescriptor& d = g.gdesc;
  std::memcpy(&d.gd_Width, raw + 0, 2);
  std::memcpy(&d.gd_Height, raw + 2, 2);
  d.gd_ColInfo = raw[4];
  d.gd_BackGround = raw[5];
  d.gd_PixelAspect = raw[6];
  FlipWord(&d.gd_Width);
  FlipWord(&d.gd_Height);

  std::fputs("Pictyr Ver 2.0\n", out);
  std::fprintf(out, "Signature = \"%s\", Width = %u, Height = %u\n", sig,
               static_cast<unsigned>(d.gd_Width), static_cast<unsigned>(d.gd_Height));

  const int16_t colours = MapEntries(d.gd_ColInfo);
  if ((d.gd_ColInfo & 0x80) == 0) {
    std::fputs("No global colour map supplied, using internal.\n", out);
    // The ramp runs 0 to colours - 1, not over the whole range 0 to 255.
    for (int16_t i = 0; i < colours; ++i) {
      const uint8_t v = static_cast<uint8_t>(i);
      g.GlobalColourTable[i] = RGB{v, v, v};
    }
  } else {
    std::fprintf(out, "Global colour map contains %d entries.\n", colours);
    if (!ReadColourMap(g.GlobalColourTable, colours, in)) ERROR("Error reading global colour\n");
  }
}

uint16_t DoImage(GifState& g, ByteWindow& in, std::FILE* out, DecodeFn decode) {
  std::fprintf(out, "Image #%ld encountered.\n", static_cast<long>(g.ImageNumber));
  g.ImageNumber = g.ImageNumber + 1;  // unsigned 32-bit, wraps

  uint8_t raw[9];
  if (TakeBytes(in, raw, 9) != 9) ERROR("Error reading image descriptor.\n");
  ImageDesc& d = g.idesc;
  std::memcpy(&d.id_Left, raw + 0, 2);
  std::memcpy(&d.id_Top, raw + 2, 2);
  std::memcpy(&d.id_Width, raw + 4, 2);
  std::memcpy(&d.id_Height, raw + 6, 2);
  d.id_Info = raw[8];
  FlipWord(&d.id_Left);
  FlipWord(&d.id_Top);
  FlipWord(&d.id_Width);
  FlipWord(&d.id_Height);

  g.place.interleave = (d.id_Info & 0x40) ? 1 : 0;

  // The last column and row are 16-bit sums that wrap; all four print as signed.
  const uint16_t lastX = Wrap16(d.id_Left + d.id_Width - 1);
  const uint16_t lastY = Wrap16(d.id_Top + d.id_Height - 1);
  std::fprintf(out, "Xpos from %d to %d, Ypos from %d to %d, %sinterlaced.\n",
               AsSigned16(d.id_Left), AsSigned16(lastX), AsSigned16(d.id_Top), AsSigned16(lastY),
               g.place.interleave == 1 ? "" : "not ");

  int16_t colours;
  if (d.id_Info & 0x80) {
    colours = MapEntries(d.id_Info);
    std::fprintf(out, "Local colour map contains %d entries.\n", colours);
    if (!ReadColourMap(g.LocalColourTable, colours, in))
      ERROR("......Error reading local colour\n");
  } else {
    // Sized by the screen descriptor whether or not the global map was present.
    colours = MapEntries(g.gdesc.gd_ColInfo);
    std::memcpy(g.LocalColourTable, g.GlobalColourTable,
                sizeof(RGB) * static_cast<size_t>(colours));  // 2 to 256 entries
  }

  StartPlacement(g);

  if (decode(g, in, out) != 0) return 1;

  // Block-end check: the byte after the sub-block that held the end code.
  const int32_t c = TakeByte(in);
  if (c < 0) return 1;
  if (c != 0) std::fputs("Warning:  Unaligned packet.\n", out);
  return 0;
}
