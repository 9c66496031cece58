// An animated GIF89a with giflib, record by record (no whole-file slurp): every frame drawn
// on the canvas over what the last one left, by its disposal method and its transparency.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "fit/animation.h"

namespace fit {

namespace {

std::string GifWhy(int error) {
  const char* s = GifErrorString(error);
  return s != nullptr ? s : "cannot be read";
}

// Skips an extension's sub-blocks after the first; false on a read error.
bool SkipExtension(GifFileType* gif, GifByteType* ext) {
  // giflib hands back each further sub-block through ext and sets it to null after the last, so an
  // extension already at its end costs no read.
  while (ext != nullptr) {
    if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return false;
  }
  return true;
}

// Counts the images and finds the loop count, reading no pixels.
bool Survey(Animation& a, std::string& why) {
  int error = 0;
  GifFileType* gif = DGifOpenFileName(a.path.c_str(), &error);
  if (gif == nullptr) {
    why = GifWhy(error);
    return false;
  }
  a.width = static_cast<uint32_t>(gif->SWidth);
  a.height = static_cast<uint32_t>(gif->SHeight);
  bool ok = true;
  bool looping = false;
  for (bool done = false; !done && ok;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;  // a cut file: the frames before
    if (type == TERMINATE_RECORD_TYPE) done = true;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
      // ext[0] is the sub-block's length and the data starts at ext[1], so the length is tested
      // before 11 bytes are compared.
      const bool netscape = code == APPLICATION_EXT_FUNC_CODE && ext != nullptr && ext[0] == 11 &&
                            std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0;
      if (netscape && DGifGetExtensionNext(gif, &ext) != GIF_ERROR && ext != nullptr &&
          ext[0] >= 3 && ext[1] == 1) {
        // The count is stored low byte first: bytes 44 and 1 give 44 + 256 = 300.
        a.loops = ext[2] | ext[3] << 8;
        looping = true;
      }
      if (!SkipExtension(gif, ext)) break;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) break;
      // One zero side is enough to replace both: a 640x0 screen whose first image is 300x200 at
      // (10, 20) becomes 310x220.
      if (a.width == 0 || a.height == 0) {  // a screen of no size is the first image's
        a.width = static_cast<uint32_t>(gif->Image.Left + gif->Image.Width);
        a.height = static_cast<uint32_t>(gif->Image.Top + gif->Image.Height);
      }
      int size = 0;
      GifByteType* block = nullptr;
      // The compressed blocks are stepped over without being decoded, so damage inside intact
      // blocks still counts as a frame here and shows up only in NextGifFrame.
      if (DGifGetCode(gif, &size, &block) == GIF_ERROR) break;
      while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
          ok = false;
          break;
        }
      }
      // An image whose blocks break off is not counted, but those before it stay playable, since
      // ok is not part of the result.
      if (ok) ++a.frames;
    }
  }
  // Without the looping extension a GIF plays once; its count 0 means for ever.
  if (!looping) a.loops = 1;
  DGifCloseFile(gif, &error);
  if (a.frames == 0) why = "no image in the file";
  const std::string size = std::to_string(a.width) + "x" + std::to_string(a.height);
  if (a.width == 0 || a.height == 0) why = "the screen is empty (" + size + ")";
  if (a.width > kMaxSide || a.height > kMaxSide || uint64_t{a.width} * a.height > kMaxPixels)
    why = "the screen is " + size + ", larger than pictyr-fit takes";
  // The result rests on why alone, so the caller must pass it in empty.
  return why.empty();
}

// What the last frame leaves: its rectangle cleared (2) or the canvas from before it (3).
void Dispose(Animation& a) {
  // Swapping avoids a copy; what is left in saved is stale, and is overwritten before the next
  // frame with disposal 3 is drawn.
  if (a.disposal == 3 && a.saved.size() == a.canvas.size()) {
    a.canvas.swap(a.saved);
  } else if (a.disposal == 2) {
    for (uint32_t y = a.top; y < a.bottom; ++y) {
      uint8_t* row = &a.canvas[(size_t{y} * a.width + a.left) * 4];
      std::fill(row, row + size_t{a.right - a.left} * 4, 0);
    }
  }
  // Forgetting the method keeps a second call from undoing the same frame twice, which for 3 would
  // swap the old picture back.
  a.disposal = 0;
}

}  // namespace

bool OpenGifAnimation(Animation& a, std::string& why) { return Survey(a, why); }

bool NextGifFrame(Animation& a, int& delayMs, std::string& why) {
  int error = 0;
  // NextFrame wraps a.next to 0 after the last frame, and giflib reads only forwards, so each new
  // round reopens the file.
  if (a.next == 0) {  // from the start: the file again, the canvas clear
    if (a.gif != nullptr) DGifCloseFile(a.gif, &error);
    a.gif = DGifOpenFileName(a.path.c_str(), &error);
    if (a.gif == nullptr) {
      why = GifWhy(error);
      return false;
    }
    std::fill(a.canvas.begin(), a.canvas.end(), 0);
    a.disposal = 0;
  }
  GifFileType* gif = a.gif;
  GraphicsControlBlock gcb{};
  // The zeroed block would otherwise make colour index 0 transparent in images without a graphics
  // control extension.
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      why = GifWhy(gif->Error);
      return false;
    }
    if (type == TERMINATE_RECORD_TYPE) {
      why = "fewer images than counted";
      return false;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        why = GifWhy(gif->Error);
        return false;
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4)
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
      if (!SkipExtension(gif, ext)) {
        why = GifWhy(gif->Error);
        return false;
      }
      continue;
    }
    if (type == IMAGE_DESC_RECORD_TYPE) break;
  }
  if (DGifGetImageDesc(gif) == GIF_ERROR) {
    why = GifWhy(gif->Error);
    return false;
  }
  // This must run before the new frame's rectangle replaces a.left to a.bottom, and before the
  // canvas is saved or drawn on.
  Dispose(a);
  const GifImageDesc& d = gif->Image;
  const uint32_t left = static_cast<uint32_t>(d.Left), top = static_cast<uint32_t>(d.Top);
  const uint32_t iw = static_cast<uint32_t>(d.Width), ih = static_cast<uint32_t>(d.Height);
  // An image may be larger than the screen, so passing Survey's limit says nothing about its own
  // size.
  if (uint64_t{iw} * ih > kMaxPixels) {
    why = "an image of " + std::to_string(iw) + "x" + std::to_string(ih);
    return false;
  }
  if (gcb.DisposalMode == DISPOSE_PREVIOUS) a.saved = a.canvas;
  const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
  // On a canvas 100 wide, an image 30 wide at 90 gets right = 100 and draws 10 columns; one at 120
  // draws none.
  const uint32_t right = std::min(a.width, left + iw);
  std::vector<GifPixelType> line(std::max<uint32_t>(iw, 1));
  // Interlaced rows arrive in four passes: for 10 rows the order is 0, 8, then 4, then 2, 6, then
  // 1, 3, 5, 7, 9.
  static const uint32_t kStart[] = {0, 4, 2, 1};
  static const uint32_t kStep[] = {8, 8, 4, 2};
  const int passes = d.Interlace ? 4 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    const uint32_t step = d.Interlace ? kStep[pass] : 1;
    for (uint32_t j = d.Interlace ? kStart[pass] : 0; j < ih; j += step) {
      // A frame cut short keeps the rows read before the fault.
      if (DGifGetLine(gif, line.data(), static_cast<int>(iw)) == GIF_ERROR) {
        // The break leaves only the inner loop; this ends the outer one too.
        pass = passes;
        break;
      }
      // Rows below the canvas are still decoded, because later rows follow them in the same
      // stream.
      if (top + j >= a.height) continue;
      uint8_t* row = &a.canvas[size_t{top + j} * a.width * 4];
      for (uint32_t x = left; x < right; ++x) {
        const int index = line[x - left];
        if (index == gcb.TransparentColor) continue;
        uint8_t* px = row + size_t{x} * 4;
        // An index beyond the map's end also falls through to grey: 7 in a map of 4 colours
        // becomes (7, 7, 7).
        if (map != nullptr && index < map->ColorCount) {
          px[0] = map->Colors[index].Red, px[1] = map->Colors[index].Green;
          px[2] = map->Colors[index].Blue;
        } else {
          px[0] = px[1] = px[2] = static_cast<uint8_t>(index);  // no map: a grey ramp
        }
        px[3] = 255;
      }
    }
  }
  a.disposal = gcb.DisposalMode;
  // Raising right to at least left keeps the unsigned width in Dispose from wrapping when the
  // image lies wholly outside.
  a.left = std::min(left, a.width), a.right = right > a.left ? right : a.left;
  a.top = std::min(top, a.height), a.bottom = std::min(a.height, top + ih);
  // GIF delays are in hundredths of a second, so 5 becomes 50 ms.
  delayMs = gcb.DelayTime * 10;
  return true;
}

void CloseGifAnimation(Animation& a) {
  int error = 0;
  if (a.gif != nullptr) DGifCloseFile(a.gif, &error);
  // CloseAnimation calls this for either format and may do so repeatedly; the null makes a second
  // call do nothing.
  a.gif = nullptr;
}

}  // namespace fit
