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
  std::memset(r.CompData, 0, 8);  // the fast reader's zeros after no bytes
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

// The data of a sub-block of `size` bytes, whose count byte was just read, to `to`
// in CompData, with 8 zero bytes after them.
bool ReadData(CodeReader& r, uint8_t* to, int32_t size, std::FILE* fh, std::FILE* out) {
  if (ReadBytes(to, static_cast<size_t>(size), fh) != static_cast<size_t>(size))
    return ReadFailed(r, out);
  std::memset(to + size, 0, 8);
  return true;
}

}  // namespace

bool ReadSubBlock(CodeReader& r, std::FILE* fh, std::FILE* out) {
  const int32_t size = ReadCount(r, fh, out);
  if (size == 0 || !ReadData(r, r.CompData, size, fh, out)) return false;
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

namespace {

// Prints the I/O message and sets ReadError: a failed Across.
Across ReadCodeFailed(CodeReader& r, CodeBits b, std::FILE* out) {
  return Across{b, 0, ReadFailed(r, out)};
}

}  // namespace

Across TakeCodeFrom(CodeReader& r, CodeBits b, uint64_t front, int32_t n, unsigned size,
                    std::FILE* fh, std::FILE* out) {
  const unsigned mask = (1u << size) - 1;
  uint32_t have = b.end / 8;
  std::memcpy(r.CompData, &front, 8);
  std::memset(r.CompData + 8, 0, 8);
  for (;;) {
    // A count byte of 0 here is the block terminator met while the code still needs
    // bits: there are no more data, so it fails like the end of the file.
    if (n == EOF || n == 0) return ReadCodeFailed(r, b, out);
    if (n > 8) break;
    uint8_t got[8] = {};
    if (ReadBytes(got, static_cast<size_t>(n), fh) != static_cast<size_t>(n))
      return ReadCodeFailed(r, b, out);
    uint64_t bytes;  // the first byte in the lowest, as every load of the fast reader
    std::memcpy(&bytes, got, 8);
    std::memcpy(r.CompData + have, &bytes, 8);
    std::memset(r.CompData + have + 8, 0, 8);
    front |= bytes << (8 * have);  // have is at most 2 here
    have += static_cast<uint32_t>(n);
    b.end = 8 * have;
    if (b.pos + size <= b.end) {
      r.CompDataCount = static_cast<int16_t>(have);
      const uint32_t code = static_cast<uint32_t>(front >> b.pos) & mask;
      return Across{CodeBits{b.pos + size, b.end}, code, true};
    }
    n = getc_unlocked(fh);
  }
  // A long sub-block is read to the start of CompData; the code's bits before it come
  // from front, so that no load mixes the bytes of two writes (which would stall it).
  if (!ReadData(r, r.CompData, n, fh, out)) return Across{b, 0, false};
  const unsigned before = 8 * have - b.pos;  // fewer than size
  const uint32_t low = static_cast<uint32_t>(front >> b.pos) & ((1u << before) - 1);
  r.CompDataCount = static_cast<int16_t>(n);
  const uint32_t code = low | TakeCodeAt(r, 0, mask >> before) << before;
  return Across{CodeBits{size - before, 8u * static_cast<uint32_t>(n)}, code, true};
}
