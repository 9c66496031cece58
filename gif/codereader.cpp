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
  r.BitPos = 0;
}

namespace {

bool ReadFailed(CodeReader& r, std::FILE* out) {
  std::fputs("\nI/O Error during decompression.\n", out);
  r.ReadError = 1;
  return false;
}

// The count byte of the next sub-block; 0 after a failed read (message printed). A
// count byte of 0 here is the block terminator met while a code still needs bits:
// there are no more data, so it fails like the end of the file.
inline int32_t ReadCount(CodeReader& r, std::FILE* fh, std::FILE* out) {
  const int32_t size = getc_unlocked(fh);
  if (size != EOF && size != 0) return size;
  ReadFailed(r, out);
  return 0;
}

// Reads up to n bytes into to; returns how many arrived. Short sub-blocks are taken
// byte by byte from the stream's buffer, which costs less than a block read.
size_t ReadBytes(uint8_t* to, size_t n, std::FILE* fh) {
  if (n > 16) return std::fread(to, 1, n, fh);
  for (size_t i = 0; i < n; ++i) {
    const int c = getc_unlocked(fh);
    if (c == EOF) return i;
    to[i] = static_cast<uint8_t>(c);
  }
  return n;
}

// The data of a sub-block of `size` bytes, whose count byte was just read, into
// CompData, with 8 zero bytes after them.
bool ReadData(CodeReader& r, int32_t size, std::FILE* fh, std::FILE* out) {
  if (ReadBytes(r.CompData, static_cast<size_t>(size), fh) != static_cast<size_t>(size))
    return ReadFailed(r, out);
  std::memset(r.CompData + size, 0, 8);
  r.CompDataCount = static_cast<int16_t>(size);
  r.CompDataPointer = 0;
  return true;
}

}  // namespace

bool ReadSubBlock(CodeReader& r, std::FILE* fh, std::FILE* out) {
  const int32_t size = ReadCount(r, fh, out);
  return size != 0 && ReadData(r, size, fh, out);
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

Across TakeCodeAcross(CodeReader& r, CodeBits b, unsigned size, std::FILE* fh, std::FILE* out) {
  uint32_t code = 0;
  for (unsigned got = 0; got < size;) {
    if (b.pos == b.end) {
      const int32_t n = ReadCount(r, fh, out);
      if (n == 0) return Across{b, 0, false};
      if (n <= 8) {
        // Short sub-blocks (a file of 1-byte sub-blocks has one per data byte) are
        // taken byte by byte from the stream's buffer, which costs less than a block
        // read, and stored with their zeros in two 8-byte stores.
        uint64_t v = 0;
        for (int32_t i = 0; i < n; ++i) {
          const int c = getc_unlocked(fh);
          if (c == EOF) return Across{b, 0, ReadFailed(r, out)};
          v |= static_cast<uint64_t>(c) << (8 * i);
        }
        std::memcpy(r.CompData, &v, 8);
        std::memset(r.CompData + 8, 0, 8);
        r.CompDataCount = static_cast<int16_t>(n);
        r.CompDataPointer = 0;
      } else if (!ReadData(r, n, fh, out)) {
        return Across{b, 0, false};
      }
      b.pos = 0;
      b.end = 8u * static_cast<uint32_t>(n);
    }
    const unsigned take = size - got < b.end - b.pos ? size - got : b.end - b.pos;
    code |= TakeCodeAt(r, b.pos, (1u << take) - 1) << got;
    got += take;
    b.pos += take;
  }
  return Across{b, code, true};
}
