// The GIF87a decoder: stream records, code reader, LZW decoder and picture store.
// All decoder state lives in one GifState, so a run (or a test) starts from GifState{}.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "gif/window.h"

constexpr int kTableSize = 4096;    // LZW codes 0 to 4095
constexpr int kOutCodeSize = 4097;  // longest string a 4096-entry table forms, plus one
constexpr int kMaxCodeSize = 12;

// Screen descriptor: 7 bytes in the file.
struct GIFdescriptor {
  uint16_t gd_Width;
  uint16_t gd_Height;
  uint8_t gd_ColInfo;
  uint8_t gd_BackGround;
  uint8_t gd_PixelAspect;
};

// Image descriptor: 9 bytes in the file; the one read most recently.
struct ImageDesc {
  uint16_t id_Left;
  uint16_t id_Top;
  uint16_t id_Width;
  uint16_t id_Height;
  uint8_t id_Info;
};

struct RGB {
  uint8_t rgb_Red;
  uint8_t rgb_Green;
  uint8_t rgb_Blue;
};

// Reader of LZW codes from the data sub-blocks. Two readers share it, one per decoder:
// the literal one copies each sub-block into CompData, the fast one reads it in place.
struct CodeReader {
  uint8_t CompData[256];    // the literal reader's copy of the current sub-block
  int16_t CompDataCount;    // the bytes of the current sub-block (both readers)
  int16_t CompDataPointer;  // the literal reader's next byte in CompData
  uint8_t ByteBuf;          // the literal reader's byte whose bits it is taking
  uint8_t ReadMask;         // the bit of ByteBuf to take next; 0: all taken
  int16_t ReadError;        // 1 after a failed read in this image
  uint8_t CodeSize;         // current code width, set by the decoder
  int16_t EOFCode;          // end-of-information code, set by the decoder
  const uint8_t* Block;     // the fast reader's sub-block in the window; Next follows it
  uint16_t BitPos;          // the bits of Block the fast reader has taken
  ByteWindow* In;           // the GIF's bytes, set by the decoder before an image
  std::FILE* Out;           // where the I/O message goes, set with In
};

// The chain record of a table code's string, as the fast path keeps it (see
// gif/README.md): the string is cut into 8-byte pieces from its start, the last piece
// in Tail (1 to 8 bytes, the unused ones 0), the ones before it reached through Head.
struct ChainRecord {
  uint16_t Length;  // the string's length; 0 for a code not in the table
  uint16_t Head;    // the code whose string is all the pieces before the last
};

// LZW string table. Prefix/Suffix/OutCode are all zeros at start and never cleared;
// entries keep their contents across clear codes and images. Tail and Chains cache
// each table code's string for the fast path, valid only while the stream is clean.
struct LzwTables {
  uint16_t Prefix[kTableSize];
  uint8_t Suffix[kTableSize];
  uint8_t OutCode[kOutCodeSize];
  uint64_t Tail[kTableSize];
  ChainRecord Chains[kTableSize];
};

// Pixel placement of the current image. Ypos is 32 bits wide so that an interlaced
// pass of an image 65529 or more rows high ends at id_Height instead of wrapping.
struct Placement {
  uint16_t Xpos;
  uint32_t Ypos;
  uint16_t interleave;
  bool Done;  // the image is complete (or has no pixel): later indices are dropped
};

constexpr uint8_t LeaveStep[5] = {1, 8, 8, 4, 2};
constexpr uint8_t LeaveFirst[5] = {0, 0, 4, 2, 1};

struct GifState {
  GIFdescriptor gdesc;
  ImageDesc idesc;
  RGB GlobalColourTable[256];
  RGB LocalColourTable[256];
  uint8_t** BitPlane;   // gd_Height row references, each row gd_Width + 1 bytes
  uint8_t* StoreBlock;  // the one zeroed block the rows point into
  size_t StoreMapped;   // the length of StoreBlock's own mapping; 0 when it came from calloc
  bool StoreZero;       // no image was decoded into the store since it was allocated: all 0
  uint32_t ImageNumber;
  CodeReader reader;
  LzwTables lzw;
  Placement place;
};

// Turns a 16-bit field just read from the file (little-endian) into host order.
void FlipWord(uint16_t* word);

// Signature, screen descriptor, banner, global colour map or grey ramp.
// Fatal failures go through ERROR.
void ReadStreamHeader(GifState& g, ByteWindow& in, std::FILE* out);

// Allocates the picture store from gdesc, cleared to colour index 0.
// Pages are committed only when touched. Fatal "Not enough memory\n" on failure.
void AllocateStore(GifState& g);
void FreeStore(GifState& g);

// The decoding step of DoImage: returns 0 when the end code was reached, 1 when the
// image failed (its message printed).
using DecodeFn = uint16_t (*)(GifState& g, ByteWindow& in, std::FILE* out);
uint16_t DecodeImage(GifState& g, ByteWindow& in, std::FILE* out);
// The literal algorithm: bit-by-bit ReadCodeLiteral, OutCode stack, AddPixel per
// index. Kept as the reference the fast path is compared with.
uint16_t DecodeImageLiteral(GifState& g, ByteWindow& in, std::FILE* out);

// Reads one image after its 0x2C introducer. 0: go on; 1: stop the block loop.
uint16_t DoImage(GifState& g, ByteWindow& in, std::FILE* out, DecodeFn decode = DecodeImage);

// Code reader: the fast one (gif/codereader.h) and the literal one, on r.In. Both
// return EOFCode after a failed read, with ReadError set and the message on r.Out.
int16_t ReadCode(CodeReader& r);
int16_t ReadCodeLiteral(CodeReader& r);
// The reset before an image's first code: the next code starts a new sub-block.
void ResetCodeReader(CodeReader& r);

// Placement: StartPlacement before an image's data; AddPixel places one index,
// PlaceRun a run of indices with the same result as AddPixel on each in turn.
void StartPlacement(GifState& g);
void AddPixel(GifState& g, uint8_t index);
void PlaceRun(GifState& g, const uint8_t* p, size_t n);
// The current image row is complete: steps to the next row of the pass, or to the first
// row of the next pass that has a row inside the image (Done after the last).
void NextRow(GifState& g);

// The colour index at store column col, store row row (both without wrap-around);
// 0 for a position outside the store.
inline uint8_t StoreAt(const GifState& g, int64_t col, int64_t row) {
  if (row < 0 || row >= g.gdesc.gd_Height || col < 0 || col > g.gdesc.gd_Width) return 0;
  return g.BitPlane[row][col];
}
