// The three ways a picture is shown: printed (one frame's rows), piped (pictyr's commands
// in, its output out) or in a terminal session.
#ifndef PICTYR_FIT_SHOWING_H
#define PICTYR_FIT_SHOWING_H

#include <string>

#include "fit/fit.h"
#include "fit/source.h"

namespace fit {

int PrintPicture(const Options& o, const Source& src, const std::string& pictyr);

// The pipe mode: pictyr's commands from standard input (or the terminal, when standard
// input held the picture), its output straight out.
int PipePicture(const Options& o, const Source& src, const std::string& pictyr, bool fromStdin);

int SessionPicture(const Options& o, const Source& src, const std::string& pictyr, int keys);

}  // namespace fit

#endif  // PICTYR_FIT_SHOWING_H
