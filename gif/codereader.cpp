// The code reader: cuts the bytes of an image's data sub-blocks into LZW codes of
// CodeSize bits, least significant bit first.
#include "gif/codereader.h"

#include "gif/gif.h"

void ResetCodeReader(CodeReader& r) {
  r.ReadMask = 0;
  r.ReadError = 0;
  r.CompDataCount = 0;
  r.CompDataPointer = 0;
  r.Block = r.In->Next;  // no bytes: the next code starts a sub-block
  r.BitPos = 0;
}

namespace {

void PrintFailure(CodeReader& r) {
  std::fputs("\nI/O Error during decompression.\n", r.Out);
  r.ReadError = 1;
}

}  // namespace

unsigned ReadFailed(CodeReader& r) {
  PrintFailure(r);
  return static_cast<unsigned>(r.EOFCode);
}

const uint8_t* StartSubBlock(CodeReader& r, const uint8_t* next) {
  ByteWindow& in = *r.In;
  in.Next = next;
  // A count byte of 0 here is the block terminator met while a code still needs bits:
  // there are no more data, so it fails like the end of the file.
  if (Refill(in, 1) == 0 || *in.Next == 0) {
    in.Next += Available(in) > 0 ? 1 : 0;  // the count byte is taken
    return nullptr;
  }
  const size_t n = *in.Next;
  if (Refill(in, 1 + n) < 1 + n) {
    in.Next = in.End;  // a cut-short sub-block is taken to the end of the file
    return nullptr;
  }
  const uint8_t* data = in.Next + 1;
  in.Next = data + n;
  return data;
}

namespace {

// Reads the next sub-block whole into CompData; false after a failed read (the same
// cases as StartSubBlock's), with the message printed.
bool ReadSubBlock(CodeReader& r) {
  const int32_t size = TakeByte(*r.In);
  const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
  if (n == 0 || TakeBytes(*r.In, r.CompData, n) != n) {
    PrintFailure(r);
    return false;
  }
  r.CompDataCount = static_cast<int16_t>(size);
  r.CompDataPointer = 0;
  return true;
}

}  // namespace

int16_t ReadCodeLiteral(CodeReader& r) {
  int16_t temp = 0;
  // 1 << CodeSize in 32 bits, low 16 bits kept.
  const int16_t DstMasked = static_cast<int16_t>(static_cast<uint16_t>(1u << r.CodeSize));
  for (int32_t d = 1; static_cast<int16_t>(d) != DstMasked; d <<= 1) {
    if (r.ReadMask == 0) {
      if (r.CompDataPointer == r.CompDataCount && !ReadSubBlock(r)) return r.EOFCode;
      r.ReadMask = 1;
      r.ByteBuf = r.CompData[r.CompDataPointer];
      r.CompDataPointer = static_cast<int16_t>(r.CompDataPointer + 1);
    }
    if (r.ByteBuf & r.ReadMask) temp = static_cast<int16_t>(temp | d);
    r.ReadMask = static_cast<uint8_t>(r.ReadMask << 1);  // after 128 it becomes 0
  }
  return temp;
}

int16_t ReadCode(CodeReader& r) {
  CodeBits b = LoadBits(r);
  const unsigned code = ReadCode(r, b, WidthOf(r.CodeSize));
  SaveBits(r, b);
  return static_cast<int16_t>(code);
}
