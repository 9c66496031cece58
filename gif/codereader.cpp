// The code reader: cuts the bytes of an image's data sub-blocks into LZW codes of
// CodeSize bits, least significant bit first.
#include "gif/codereader.h"

#include <cstring>

#include "gif/gif.h"

void ResetCodeReader(CodeReader& r) {
  r.ReadMask = 0;
  r.ReadError = 0;
  r.CompDataCount = 0;
  r.CompDataPointer = 0;
  r.BitBuf = 0;
  r.BitCount = 0;
}

namespace {

// Reads up to n bytes into to; returns how many arrived. Short sub-blocks are taken
// byte by byte from the stream's buffer, which costs less than a block read (a
// file of 1-byte sub-blocks makes one per data byte).
size_t ReadBytes(uint8_t* to, size_t n, std::FILE* fh) {
  if (n > 16) return std::fread(to, 1, n, fh);
  for (size_t i = 0; i < n; ++i) {
    const int c = getc_unlocked(fh);
    if (c == EOF) return i;
    to[i] = static_cast<uint8_t>(c);
  }
  return n;
}

}  // namespace

bool ReadSubBlock(CodeReader& r, std::FILE* fh, std::FILE* out) {
  const int32_t size = getc_unlocked(fh);
  // A count byte of 0 here is the block terminator met while a code still needs
  // bits: there are no more data, so it fails like the end of the file.
  if (size == EOF || size == 0 || ReadBytes(r.CompData, static_cast<size_t>(size), fh) != static_cast<size_t>(size)) {
    std::fputs("\nI/O Error during decompression.\n", out);
    r.ReadError = 1;
    return false;
  }
  std::memset(r.CompData + size, 0, 8);
  r.CompDataCount = static_cast<int16_t>(size);
  r.CompDataPointer = 0;
  return true;
}

int16_t ReadCodeLiteral(CodeReader& r, std::FILE* fh, std::FILE* out) {
  int16_t temp = 0;
  // 1 << CodeSize in 32 bits, low 16 bits kept.
  const int16_t DstMasked = static_cast<int16_t>(static_cast<uint16_t>(1u << r.CodeSize));
  for (int32_t d = 1; static_cast<int16_t>(d) != DstMasked; d <<= 1) {
    if (r.ReadMask == 0) {
      if (r.CompDataPointer == r.CompDataCount && !ReadSubBlock(r, fh, out)) return r.EOFCode;
      r.ReadMask = 1;
      r.ByteBuf = r.CompData[r.CompDataPointer];
      r.CompDataPointer = static_cast<int16_t>(r.CompDataPointer + 1);
    }
    if (r.ByteBuf & r.ReadMask) temp = static_cast<int16_t>(temp | d);
    r.ReadMask = static_cast<uint8_t>(r.ReadMask << 1);  // after 128 it becomes 0
  }
  return temp;
}

int16_t ReadCode(CodeReader& r, std::FILE* fh, std::FILE* out) {
  CodeBits b = LoadBits(r);
  unsigned code;
  const bool ok = ReadCode(r, b, r.CodeSize, (1u << r.CodeSize) - 1, fh, out, code);
  SaveBits(r, b);
  return ok ? static_cast<int16_t>(code) : r.EOFCode;
}

CodeBits RefillAcross(CodeReader& r, CodeBits b, unsigned size, std::FILE* fh, std::FILE* out) {
  for (;;) {
    const unsigned room = (63 - b.count) >> 3, left = b.end - b.at;
    const unsigned take = left < room ? left : room;
    // The loaded bytes past those taken are the next ones (loaded again later at the
    // same place) or the zeros after the sub-block; CompData before the image's first
    // sub-block holds stale bytes, so nothing is loaded when there is nothing to take.
    if (take != 0) {
      uint64_t v;
      std::memcpy(&v, r.CompData + b.at, 8);
      b.bits |= v << b.count;
      b.at += take;
      b.count += 8 * take;
    }
    if (b.count >= size || !ReadSubBlock(r, fh, out)) return b;
    b.at = 0;
    b.end = static_cast<unsigned>(r.CompDataCount);
  }
}
