// GIF87a and GIF89a with giflib: the first image composed on its screen (what it does not
// cover, and its transparent colour, are the background), line by line (DGifGetLine).
#include <gif_lib.h>

#include <algorithm>
#include <vector>

#include "fit/fit.h"

namespace fit {

namespace {

int ReadGif(GifFileType* gif, GifByteType* bytes, int n) {
  auto* in = static_cast<std::FILE*>(gif->UserData);
  return static_cast<int>(std::fread(bytes, 1, static_cast<size_t>(n), in));
}

std::string GifWhy(int error) {
  const char* s = GifErrorString(error);
  return s != nullptr ? s : "cannot be read";
}

}  // namespace

bool DecodeGif(Job& job) {
  int error = 0;
  GifFileType* gif = DGifOpen(job.in, ReadGif, &error);
  if (gif == nullptr) {
    job.why = GifWhy(error);
    return false;
  }
  int transparent = -1;
  bool ok = false;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == TERMINATE_RECORD_TYPE) {
      job.why = "no image in the file";
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) break;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        GraphicsControlBlock gcb{};
        DGifExtensionToGCB(ext[0], ext + 1, &gcb);
        transparent = gcb.TransparentColor;
      }
      bool extError = false;
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
          extError = true;
          break;
        }
      }
      if (extError) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) break;
    const GifImageDesc& d = gif->Image;
    const uint32_t left = static_cast<uint32_t>(d.Left);
    const uint32_t top = static_cast<uint32_t>(d.Top);
    const uint32_t iw = static_cast<uint32_t>(d.Width);
    const uint32_t ih = static_cast<uint32_t>(d.Height);
    if (iw == 0 || ih == 0) {
      job.why = "the first image is empty";
      break;
    }
    // A screen of no size is taken as the image's own.
    uint32_t sw = static_cast<uint32_t>(gif->SWidth);
    uint32_t sh = static_cast<uint32_t>(gif->SHeight);
    if (sw == 0 || sh == 0) {
      sw = left + iw;
      sh = top + ih;
    }
    uint32_t ww = 0;
    uint32_t wh = 0;
    if (!Begin(job, sw, sh, 1, ww, wh)) {
      DGifCloseFile(gif, &error);
      return false;
    }
    // The image's own rows are read whole even where the screen cuts them.
    if (uint64_t{iw} * ih > kMaxPixels) {
      job.why = "the first image is " + std::to_string(iw) + "x" + std::to_string(ih) +
                ", larger than pictyr-fit takes";
      DGifCloseFile(gif, &error);
      return false;
    }
    const ColorMapObject* map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    std::vector<uint8_t> colours(256 * 4, 0);
    for (int i = 0; i < 256; ++i) {
      uint8_t* c = &colours[static_cast<size_t>(i) * 4];
      if (map != nullptr && i < map->ColorCount) {
        c[0] = map->Colors[i].Red, c[1] = map->Colors[i].Green, c[2] = map->Colors[i].Blue;
      } else {
        c[0] = c[1] = c[2] = static_cast<uint8_t>(i);  // no map: a grey ramp
      }
      c[3] = i == transparent ? 0 : 255;
    }
    StartShrink(job, sw, sh, ww, wh);
    // What the image does not cover is the background.
    const uint32_t right = std::min(sw, left + iw);
    for (uint32_t y = 0; y < sh; ++y) {
      if (y < top || y >= top + ih) {
        AddBackground(job.shrink, y, 0, sw);
      } else {
        AddBackground(job.shrink, y, 0, std::min(left, sw));
        AddBackground(job.shrink, y, right, sw);
      }
    }
    std::vector<GifPixelType> line(std::max<uint32_t>(iw, 1));
    // A row without the transparent colour goes to the shrink as RGB, its fast case.
    std::vector<uint8_t> rgb(size_t{std::max<uint32_t>(iw, 1)} * 3);
    std::vector<uint8_t> rgba(transparent >= 0 ? size_t{std::max<uint32_t>(iw, 1)} * 4 : 0);
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th
    // from 2, every 2nd from 1.
    static const uint32_t kStart[] = {0, 4, 2, 1};
    static const uint32_t kStep[] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    // A file cut short or spoilt shows the rows read before the fault, the rest left to
    // the background, as libjpeg shows a cut JPEG; one that fails in its first row fails.
    bool stopped = false;
    uint32_t rows = 0;
    std::vector<uint8_t> read(ih, 0);  // the image's rows read, by row
    for (int pass = 0; pass < passes && !stopped; ++pass) {
      const uint32_t start = d.Interlace ? kStart[pass] : 0;
      const uint32_t step = d.Interlace ? kStep[pass] : 1;
      for (uint32_t j = start; j < ih; j += step) {
        // The last line is complete even when the sub-blocks after its end code are
        // cut short (the reading of them fails): every pixel is there.
        const bool last = pass == passes - 1 && j + step >= ih;
        if (DGifGetLine(gif, line.data(), static_cast<int>(iw)) == GIF_ERROR && !last) {
          stopped = true;
          break;
        }
        ++rows;
        read[j] = 1;
        if (left >= sw || top + j >= sh) continue;
        const uint32_t n = right - left;
        bool clear = false;
        for (uint32_t x = 0; x < n; ++x) {
          const uint8_t* c = &colours[size_t{line[x]} * 4];
          uint8_t* to = &rgb[size_t{x} * 3];
          to[0] = c[0], to[1] = c[1], to[2] = c[2];
          clear |= line[x] == transparent;
        }
        if (!clear) {
          AddPixels(job.shrink, top + j, left, 1, rgb.data(), n, 3);
          continue;
        }
        for (uint32_t x = 0; x < n; ++x) {
          std::copy_n(&colours[size_t{line[x]} * 4], 4, &rgba[size_t{x} * 4]);
        }
        AddPixels(job.shrink, top + j, left, 1, rgba.data(), n, 4);
      }
    }
    ok = rows > 0;
    for (uint32_t j = 0; ok && stopped && j < ih; ++j) {
      if (read[j] == 0 && left < sw) AddBackground(job.shrink, top + j, left, right);
    }
    break;
  }
  if (!ok && job.why.empty()) job.why = GifWhy(gif->Error);
  DGifCloseFile(gif, &error);
  return ok;
}

}  // namespace fit
