// The readers of HEIF, AVIF and JPEG XL, which live in a module of their own
// (pictyr-fit-newer.so) that pictyr-fit loads only for such a picture.
#ifndef PICTYR_FIT_NEWER_H
#define PICTYR_FIT_NEWER_H

#include "fit/fit.h"

// The module's one entry: decodes the job's picture of the format (kHeif, kAvif or kJxl).
extern "C" bool PictyrFitDecodeNewer(int format, fit::Job* job);

namespace fit {

// Loads the module on first use and decodes with it; false with job.why when it cannot be
// loaded or the picture not read.
bool DecodeNewer(Format format, Job& job);

}  // namespace fit

#endif  // PICTYR_FIT_NEWER_H
