// Counts the LZW codes and pixels of a GIF file, so that instruction counts can be
// given per code and per pixel: pictyr-countcodes FILE prints "CODES PIXELS".
// A plain walk of the stream (no decoding): every code read up to each image's end
// code, clear and end codes included, the width following the table as a decoder's does
// (gifwriter::CodeWidthTracker).
#include <cstdint>
#include <cstdio>
#include <vector>

#include "writer/gifwriter.h"

namespace {

struct Input {
  std::vector<uint8_t> bytes;
  size_t at = 0;
  bool Ok(size_t n) const { return at + n <= bytes.size(); }
  int Byte() { return at < bytes.size() ? bytes[at++] : -1; }
};

// The data sub-blocks of one image joined into one byte string.
std::vector<uint8_t> Data(Input& in) {
  std::vector<uint8_t> data;
  for (int n = in.Byte(); n > 0; n = in.Byte()) {
    if (!in.Ok(static_cast<size_t>(n))) break;
    data.insert(data.end(), in.bytes.begin() + static_cast<long>(in.at),
                in.bytes.begin() + static_cast<long>(in.at) + n);
    in.at += static_cast<size_t>(n);
  }
  return data;
}

uint64_t CountCodes(const std::vector<uint8_t>& data, int m) {
  const int end = (1 << m) + 1;
  gifwriter::CodeWidthTracker widths(m);
  uint64_t codes = 0, pos = 0;
  const uint64_t bits = 8 * static_cast<uint64_t>(data.size());
  while (pos + static_cast<unsigned>(widths.width) <= bits) {
    int code = 0;
    for (int b = 0; b < widths.width; ++b, ++pos) code |= ((data[pos >> 3] >> (pos & 7)) & 1) << b;
    ++codes;
    if (code == end) break;
    widths.Read(code);
  }
  return codes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("use: pictyr-countcodes FILE\n", stderr);
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  if (f == nullptr) return 1;
  Input in;
  uint8_t chunk[1 << 16];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    in.bytes.insert(in.bytes.end(), chunk, chunk + n);
  std::fclose(f);
  if (!in.Ok(13)) return 1;
  in.at = 13;
  if (in.bytes[10] & 0x80) in.at += 3u << ((in.bytes[10] & 7) + 1);
  uint64_t codes = 0, pixels = 0;
  while (in.Byte() == 0x2C && in.Ok(10)) {
    const uint8_t* d = in.bytes.data() + in.at;
    pixels += static_cast<uint64_t>(d[4] | d[5] << 8) * static_cast<uint64_t>(d[6] | d[7] << 8);
    in.at += 9;
    if (d[8] & 0x80) in.at += 3u << ((d[8] & 7) + 1);
    const int m = in.Byte();
    if (m < 1 || m > 11) break;
    codes += CountCodes(Data(in), m);
  }
  std::printf("%llu %llu\n", static_cast<unsigned long long>(codes),
              static_cast<unsigned long long>(pixels));
  return 0;
}
