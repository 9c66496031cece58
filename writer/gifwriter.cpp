// A GIF87a writer for tests, benchmarks and pictyr-fit: the LZW encoder, the code packer and the
// record layout, with the options that build corrupt streams on purpose.
#include "writer/gifwriter.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "tests/support/rng.h"

namespace gifwriter {

namespace {

constexpr int kTableSize = 4096;  // LZW codes 0 to 4095
constexpr int kMaxWidth = 12;

void Put16(std::vector<uint8_t>& o, uint16_t v) {
  o.push_back(static_cast<uint8_t>(v & 0xFF));
  o.push_back(static_cast<uint8_t>(v >> 8));
}

// The size field (bits 0-2) whose map holds at least n entries.
int SizeFieldFor(size_t n) {
  int field = 0;
  while (field < 7 && (size_t{1} << (field + 1)) < n) ++field;
  return field;
}

// A colour map: with an explicit size field exactly the entries given (cut short on
// purpose), else the entries padded with black to the field's full size.
void PutMap(std::vector<uint8_t>& o, const std::vector<Colour>& map, int field, bool exact) {
  const size_t n = exact ? map.size() : size_t{1} << (field + 1);
  for (size_t i = 0; i < n; ++i) {
    const Colour c = i < map.size() ? map[i] : Colour{0, 0, 0};
    o.push_back(c.r);
    o.push_back(c.g);
    o.push_back(c.b);
  }
}

}  // namespace

CodeWidthTracker::CodeWidthTracker(int minCodeSize)
    : m(minCodeSize), width(minCodeSize + 1), freeCode((1 << minCodeSize) + 2) {}

void CodeWidthTracker::Read(int code) {
  const int clear = 1 << m;
  if (code == clear) {
    width = m + 1;
    freeCode = clear + 2;
    afterClear = true;
    return;
  }
  if (code == clear + 1) return;  // the end code makes no entry
  if (afterClear) {
    afterClear = false;
    return;
  }
  if (freeCode >= kTableSize) return;  // full: no entries until a clear
  ++freeCode;
  if (freeCode >= (1 << width) && width < kMaxWidth) ++width;
}

namespace {

// The encoder's string table: (prefix code, next index) -> code, open addressing.
// Clearing bumps a generation number instead of wiping the slots.
class StringTable {
 public:
  StringTable() : key_(kSlots), code_(kSlots), gen_(kSlots, 0) {}
  void Clear() { ++generation_; }
  int Find(int prefix, int c) const {
    const uint32_t k = Key(prefix, c);
    for (uint32_t s = Hash(k);; s = (s + 1) & (kSlots - 1)) {
      if (gen_[s] != generation_) return -1;
      if (key_[s] == k) return code_[s];
    }
  }
  // Keeps an existing entry for the same string: the older code is the smaller one.
  void Add(int prefix, int c, int code) {
    const uint32_t k = Key(prefix, c);
    for (uint32_t s = Hash(k);; s = (s + 1) & (kSlots - 1)) {
      if (gen_[s] != generation_) {
        gen_[s] = generation_;
        key_[s] = k;
        code_[s] = static_cast<uint16_t>(code);
        return;
      }
      if (key_[s] == k) return;
    }
  }

 private:
  static constexpr uint32_t kSlots = 1u << 14;  // at most 4096 entries: load below 1/4
  static uint32_t Key(int prefix, int c) {
    return static_cast<uint32_t>(prefix) << 8 | static_cast<uint32_t>(c);
  }
  static uint32_t Hash(uint32_t k) { return (k * 2654435761u) >> 18; }
  std::vector<uint32_t> key_;
  std::vector<uint16_t> code_;
  std::vector<uint32_t> gen_;
  uint32_t generation_ = 1;
};

// Splits data into sub-blocks: the sizes in turn, the last one repeated for the rest.
void PutSubBlocks(std::vector<uint8_t>& o, const std::vector<uint8_t>& data,
                  const std::vector<int>& sizes) {
  if (sizes.empty()) throw std::invalid_argument("gifwriter: no sub-block sizes");
  size_t pos = 0;
  size_t turn = 0;
  while (pos < data.size()) {
    const int size = sizes[turn < sizes.size() ? turn : sizes.size() - 1];
    if (size < 1 || size > 255) throw std::invalid_argument("gifwriter: sub-block size not 1-255");
    ++turn;
    const size_t n = std::min(static_cast<size_t>(size), data.size() - pos);
    o.push_back(static_cast<uint8_t>(n));
    o.insert(o.end(), data.begin() + static_cast<long>(pos),
             data.begin() + static_cast<long>(pos + n));
    pos += n;
  }
}

// The image's data stream before sub-blocking.
std::vector<uint8_t> ImageData(const Image& im, int m) {
  if (im.useRawData) return im.rawData;
  if (im.useRawCodes) {
    if (!im.rawWidths.empty()) {
      if (im.rawWidths.size() != im.rawCodes.size())
        throw std::invalid_argument("gifwriter: rawWidths and rawCodes differ in length");
      return PackCodes(im.rawCodes, im.rawWidths);
    }
    return PackCodes(im.rawCodes, CodeWidths(im.rawCodes, m));
  }
  // Interlaced images are written pass by pass; a sequential image's pixels go out as
  // given, so too few or too many on purpose are possible there.
  std::vector<uint8_t> stream;
  if (!im.interlaced) {
    stream = im.pixels;
  } else {
    const size_t w = im.width;
    if (im.pixels.size() != w * im.height)
      throw std::invalid_argument("gifwriter: interlaced image needs width * height pixels");
    stream.reserve(im.pixels.size());
    for (uint32_t row : InterlaceOrder(im.height))
      stream.insert(stream.end(), im.pixels.begin() + static_cast<long>(row * w),
                    im.pixels.begin() + static_cast<long>((row + 1) * w));
  }
  const std::vector<uint16_t> codes = Encode(stream, m, im.clearAtStart, im.clearPolicy);
  return PackCodes(codes, CodeWidths(codes, m));
}

}  // namespace

std::vector<uint16_t> Encode(const std::vector<uint8_t>& pixels, int m, bool clearAtStart,
                             ClearPolicy policy) {
  if (m < 1 || m > 11)
    throw std::invalid_argument("gifwriter: Encode needs a minimum code size of 1 to 11");
  const int clear = 1 << m;
  const int eof = clear + 1;
  std::vector<uint16_t> codes;
  CodeWidthTracker dec(m);
  // Every code is checked against the width the decoder will read it with. Only for
  // m = 1 does a fresh table code ever fail to fit; it is then not used (below).
  auto emit = [&](int code) {
    if (code >= (1 << dec.width))
      throw std::invalid_argument("gifwriter: a code does not fit its width");
    codes.push_back(static_cast<uint16_t>(code));
    dec.Read(code);
  };

  StringTable table;
  // The encoder makes its entry when it emits a code, the decoder one code later, so
  // the encoder's next free code runs one ahead of the decoder's: the newest entry is
  // then the decoder's FreeCode, the code that is not in its table yet.
  int freeCode = clear + 2;
  if (clearAtStart) emit(clear);
  if (pixels.empty()) {
    emit(eof);
    return codes;
  }
  for (uint8_t p : pixels)
    if (p >= clear) throw std::invalid_argument("gifwriter: a pixel is not below the clear code");

  int w = pixels[0];
  for (size_t i = 1; i < pixels.size(); ++i) {
    const int c = pixels[i];
    const int k = table.Find(w, c);
    if (k >= 0 && k < (1 << dec.width)) {
      w = k;
      continue;
    }
    emit(w);
    if (freeCode < kTableSize) {
      table.Add(w, c, freeCode);
      ++freeCode;
      if (freeCode == kTableSize && policy == ClearPolicy::kWhenFull) {
        emit(clear);
        table.Clear();
        freeCode = clear + 2;
      }
    }
    w = c;
  }
  emit(w);
  emit(eof);
  return codes;
}

std::vector<uint8_t> CodeWidths(const std::vector<uint16_t>& codes, int m) {
  std::vector<uint8_t> widths;
  widths.reserve(codes.size());
  // The decoder refuses a minimum code size above 11 before it reads a code; such
  // codes are written 12 bits wide.
  if (m < 0 || m > 11) {
    widths.assign(codes.size(), kMaxWidth);
    return widths;
  }
  CodeWidthTracker dec(m);
  for (uint16_t code : codes) {
    widths.push_back(static_cast<uint8_t>(dec.width));
    dec.Read(code);
  }
  return widths;
}

std::vector<uint8_t> PackCodes(const std::vector<uint16_t>& codes,
                               const std::vector<uint8_t>& widths) {
  if (widths.size() != codes.size())
    throw std::invalid_argument("gifwriter: codes and widths differ in length");
  std::vector<uint8_t> out;
  uint32_t acc = 0;  // untaken bits, least significant first
  int bits = 0;
  for (size_t i = 0; i < codes.size(); ++i) {
    const int width = widths[i];
    if (width > 16) throw std::invalid_argument("gifwriter: code width above 16");
    acc |= (static_cast<uint32_t>(codes[i]) & ((1u << width) - 1)) << bits;
    bits += width;
    while (bits >= 8) {
      out.push_back(static_cast<uint8_t>(acc & 0xFF));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) out.push_back(static_cast<uint8_t>(acc & 0xFF));
  return out;
}

std::vector<uint32_t> InterlaceOrder(uint32_t h) {
  std::vector<uint32_t> order;
  order.reserve(h);
  static constexpr uint32_t kFirst[4] = {0, 4, 2, 1};
  static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (uint32_t row = kFirst[pass]; row < h; row += kStep[pass]) order.push_back(row);
  return order;
}

std::vector<Colour> GreyMap(int n) {
  std::vector<Colour> map;
  for (int i = 0; i < n; ++i) {
    const uint8_t v = static_cast<uint8_t>(n > 1 ? i * 255 / (n - 1) : 0);
    map.push_back(Colour{v, v, v});
  }
  return map;
}

Image Picture(uint16_t left, uint16_t top, uint16_t width, uint16_t height,
              std::vector<uint8_t> pixels) {
  Image im;
  im.left = left;
  im.top = top;
  im.width = width;
  im.height = height;
  im.pixels = std::move(pixels);
  return im;
}

File OneImage(uint16_t w, uint16_t h, std::vector<Colour> globalMap, Image image) {
  File f;
  f.width = w;
  f.height = h;
  f.globalMap = std::move(globalMap);
  f.images = {std::move(image)};
  return f;
}

std::vector<Colour> RandomMap(int n, uint32_t seed) {
  // The tests' fixed generator, so that maps are the same on every platform; xorshift
  // never leaves 0, so that seed stands for another.
  testsupport::Rng rng{seed ? seed : 0x9E3779B9u};
  std::vector<Colour> map;
  for (int i = 0; i < n; ++i) {
    const uint32_t v = rng.Next();
    map.push_back(Colour{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                         static_cast<uint8_t>(v >> 16)});
  }
  return map;
}

std::vector<uint8_t> Write(const File& f) {
  std::vector<uint8_t> o(f.signature.begin(), f.signature.end());
  Put16(o, f.width);
  Put16(o, f.height);
  const bool hasGlobal = !f.globalMap.empty();
  const int globalField = f.globalSizeField >= 0 ? (f.globalSizeField & 7)
                          : hasGlobal            ? SizeFieldFor(f.globalMap.size())
                                                 : 0;
  o.push_back(static_cast<uint8_t>((hasGlobal ? 0x80 : 0) | globalField | f.colInfoExtraBits));
  o.push_back(f.background);
  o.push_back(f.aspect);
  if (hasGlobal) PutMap(o, f.globalMap, globalField, f.globalSizeField >= 0);

  for (size_t i = 0; i < f.images.size(); ++i) {
    if (i < f.blocksBefore.size())
      o.insert(o.end(), f.blocksBefore[i].begin(), f.blocksBefore[i].end());
    const Image& im = f.images[i];
    // A local map is present when entries are given or its size field is set (which
    // allows a map cut short to nothing).
    const bool hasLocal = !im.localMap.empty() || im.localMapSizeField >= 0;
    const int localField =
        im.localMapSizeField >= 0 ? (im.localMapSizeField & 7) : SizeFieldFor(im.localMap.size());
    o.push_back(0x2C);
    Put16(o, im.left);
    Put16(o, im.top);
    Put16(o, im.width);
    Put16(o, im.height);
    o.push_back(static_cast<uint8_t>((hasLocal ? 0x80 | localField : 0) |
                                     (im.interlaced ? 0x40 : 0) | im.infoExtraBits));
    if (hasLocal) PutMap(o, im.localMap, localField, im.localMapSizeField >= 0);

    // The depth of the map that applies; codes of 2 bits at least.
    const int depth = (hasLocal ? localField : globalField) + 1;
    const int m = im.minCodeSize >= 0 ? im.minCodeSize : std::max(depth, 2);
    o.push_back(static_cast<uint8_t>(m));
    PutSubBlocks(o, ImageData(im, m), im.subBlockSizes);
    if (im.terminator) o.push_back(0x00);
    o.insert(o.end(), im.afterData.begin(), im.afterData.end());
  }
  // Blocks listed beyond the last image go before the trailer.
  for (size_t i = f.images.size(); i < f.blocksBefore.size(); ++i)
    o.insert(o.end(), f.blocksBefore[i].begin(), f.blocksBefore[i].end());
  if (f.trailer) o.push_back(0x3B);
  o.insert(o.end(), f.trailing.begin(), f.trailing.end());
  return o;
}

bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::FILE* fh = std::fopen(path.c_str(), "wb");
  if (fh == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fh) == bytes.size();
  return std::fclose(fh) == 0 && ok;
}

}  // namespace gifwriter
