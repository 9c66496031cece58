// The copy pictyr is given: the picture read, fitted to a box and written as a GIF87a (or
// the file itself, for a GIF87a only pictyr reads), an animation's frames one by one.
#ifndef PICTYR_FIT_COPY_H
#define PICTYR_FIT_COPY_H

#include <cstdint>
#include <string>
#include <vector>

#include "fit/fit.h"
#include "fit/source.h"

namespace fit {

// What a picture became for one box: the GIF and the frame, or that pictyr shows the file
// itself (a GIF87a that giflib refuses).
struct Made {
  Frame frame{1, 1};
  uint32_t photoWidth = 0, photoHeight = 0;  // the picture upright
  uint32_t gifWidth = 0, gifHeight = 0;
  bool asItIs = false;
  std::string why;  // why the GIF library refused it, when pictyr gets it as it is
};

// The line said when pictyr shows the file itself.
void SayAsItIs(const Source& src, const Made& made);

// Reads the picture and writes the GIF87a for a frame fitted to the box: one pixel a
// character when printing, else pictyr's largest cells; of a still picture's region alone
// (in the frame of the whole) when one is given. False with a message said.
bool MakeGifFor(const Source& src, Box box, bool print, Rgb background, Made& made, int frame = 1,
                Region region = {});

// Writes a GIF87a for pictyr at path (a memory file where it may be); false with a message
// that names the picture and the temporary folder, and nothing left behind.
bool WriteCopy(const Source& src, const std::string& path, const std::vector<uint8_t>& gif);

// Writes the GIF87a of frame `number` (from 1) of an animation fitted to the box. False with
// a message said.
bool MakeFrameGif(const Source& src, Format format, uint64_t fileBytes, int number, Box box,
                  bool print, Rgb background, Made& made);

// The number of frames of an animated GIF or WebP; 1 for anything else.
int FramesOf(const Source& src);

// The animation of the picture played for the session, in its worker.
bool Animate(const Source& src, Box box, Rgb background, int first, int ask, int tell);

}  // namespace fit

#endif  // PICTYR_FIT_COPY_H
