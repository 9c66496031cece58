// The peer decoder of the whole-process comparison: giflib decodes every image of the
// file into its own raster (DGifSlurp) and nothing is shown. pictyr-giflib FILE
// pictyr-giflib --encode IN OUT writes IN's first image again with giflib's encoder
// (GIF87a), so that the comparison also has a file as another encoder packs it.
#include <gif_lib.h>

#include <cstdio>
#include <cstring>

namespace {

int Encode(const char* from, const char* to) {
  int error = 0;
  GifFileType* in = DGifOpenFileName(from, &error);
  if (in == nullptr || DGifSlurp(in) != GIF_OK || in->ImageCount < 1) {
    std::fprintf(stderr, "giflib: cannot read %s\n", from);
    return 1;
  }
  const SavedImage& im = in->SavedImages[0];
  const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : in->SColorMap;
  GifFileType* out = EGifOpenFileName(to, false, &error);
  if (out == nullptr) {
    std::fprintf(stderr, "giflib: %s\n", GifErrorString(error));
    return 1;
  }
  EGifSetGifVersion(out, false);
  const int w = im.ImageDesc.Width, h = im.ImageDesc.Height;
  bool ok = EGifPutScreenDesc(out, w, h, map->BitsPerPixel, 0, map) == GIF_OK &&
            EGifPutImageDesc(out, 0, 0, w, h, false, nullptr) == GIF_OK;
  for (int y = 0; ok && y < h; ++y)
    ok = EGifPutLine(out, im.RasterBits + static_cast<long>(y) * w, w) == GIF_OK;
  DGifCloseFile(in, &error);
  if (EGifCloseFile(out, &error) != GIF_OK || !ok) {
    std::fprintf(stderr, "giflib: cannot write %s\n", to);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--encode") == 0) return Encode(argv[2], argv[3]);
  if (argc != 2) {
    std::fputs("use: pictyr-giflib FILE | pictyr-giflib --encode IN OUT\n", stderr);
    return 2;
  }
  int error = 0;
  GifFileType* gif = DGifOpenFileName(argv[1], &error);
  if (gif == nullptr) {
    std::fprintf(stderr, "giflib: %s\n", GifErrorString(error));
    return 1;
  }
  const int status = DGifSlurp(gif);
  long pixels = 0;
  for (int i = 0; i < gif->ImageCount; ++i) {
    const GifImageDesc& d = gif->SavedImages[i].ImageDesc;
    pixels += static_cast<long>(d.Width) * d.Height;
  }
  if (status != GIF_OK) std::fprintf(stderr, "giflib: %s\n", GifErrorString(gif->Error));
  DGifCloseFile(gif, &error);
  // The pixel count keeps the work from being optimised away and helps a reader
  // check that the whole file was decoded.
  std::printf("%ld pixels\n", pixels);
  return status == GIF_OK ? 0 : 1;
}
