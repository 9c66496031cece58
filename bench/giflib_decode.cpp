// The peer decoder of the whole-process comparison: giflib decodes every image of the
// file into its own raster (DGifSlurp) and nothing is shown. pictyr-giflib FILE
#include <gif_lib.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("use: pictyr-giflib FILE\n", stderr);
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
  for (int i = 0; i < gif->ImageCount; ++i)
    pixels += static_cast<long>(gif->SavedImages[i].ImageDesc.Width) * gif->SavedImages[i].ImageDesc.Height;
  if (status != GIF_OK) std::fprintf(stderr, "giflib: %s\n", GifErrorString(gif->Error));
  DGifCloseFile(gif, &error);
  // The pixel count keeps the work from being optimised away and helps a reader
  // check that the whole file was decoded.
  std::printf("%ld pixels\n", pixels);
  return status == GIF_OK ? 0 : 1;
}
