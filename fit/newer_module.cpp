// The module of the HEIF, AVIF and JPEG XL readers: their libraries take milliseconds to
// load and start (libheif's and libjxl's start-up code), which no other picture should pay.
#include "fit/newer.h"

extern "C" bool PictyrFitDecodeNewer(int format, fit::Job* job) {
  switch (static_cast<fit::Format>(format)) {
    case fit::Format::kHeif: return fit::DecodeHeif(*job);
    case fit::Format::kAvif: return fit::DecodeAvif(*job);
    case fit::Format::kJxl: return fit::DecodeJxl(*job);
    default: return false;
  }
}
