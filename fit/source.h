// Where a picture to show comes from: a plain file opened safely, or standard input copied
// into the temporary folder once its first bytes say it is a picture.
#ifndef PICTYR_FIT_SOURCE_H
#define PICTYR_FIT_SOURCE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "fit/fit.h"

namespace fit {

// What follows a picture's name when its first bytes are of no format read here.
inline constexpr char kNotAPicture[] =
    ": not a JPEG, PNG, GIF, WebP, TIFF, HEIF, AVIF or JPEG XL picture";

// One picture to show: where its bytes are, how it is named in messages and to pictyr.
struct Source {
  std::string path;   // the file read (standard input is first copied to a file)
  std::string shown;  // in messages
  std::string base;   // pictyr's name of it, which its capture file records
};

// Opens a picture that is a plain file, or says why not in one line.
std::FILE* OpenPicture(const Source& src);

// Copies standard input into the temporary folder, so that the picture can be decoded
// again for another size. Its first bytes decide, as a file's do, before anything is
// written; the copy stops at kMaxInputBytes. A refused input leaves no file behind.
bool ReadStandardInput();

// The picture's format and its file's size, from its first bytes; kUnknown if unreadable.
Format FormatOf(const Source& src, uint64_t& fileBytes);

// The name pictyr gets for the picture, which its capture file records: the file's own
// name, without its folders.
std::string BaseName(const std::string& name);

}  // namespace fit

#endif  // PICTYR_FIT_SOURCE_H
