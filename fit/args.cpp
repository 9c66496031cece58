// pictyr-fit's command line, the terminal's size, the fitting rule and the format sniff.
#include <fcntl.h>
#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "fit/fit.h"

namespace fit {

// BoxFor measures this string to reserve lines under the frame, so its length must match the
// prompt that is really printed. It is 69 characters long, the trailing space included.
const char kPrompt[] = "Pictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: ";

void PrintUsage(std::FILE* out) {
  std::fputs(
      "usage: pictyr-fit [OPTION]... [PICTURE]...\n"
      "Shows a JPEG, PNG, GIF, WebP, TIFF, HEIF (HEIC), AVIF or JPEG XL picture whole\n"
      "with pictyr, fitted to the terminal, aspect kept; one key a command (h lists\n"
      "them, q quits). PICTURE - (or none, with standard input not a terminal) is read\n"
      "from standard input.\n"
      "\n"
      "  -p, --print            print one frame of the whole picture as text and exit\n"
      "  -i, --invert           with -p: the inverse ramp\n"
      "  -a, --auto-level       with -p: auto-level (pictyr's focus mode, full cells)\n"
      "      --frame=N          with -p: the Nth frame of an animated GIF or WebP (1:\n"
      "                         the first)\n"
      "  -v, --verbose          without -p: show everything pictyr prints, its\n"
      "                         start-up lines included\n"
      "  -s, --size=COLSxROWS   take this terminal size instead of the terminal's own;\n"
      "                         COLS alone or ROWS 0 leaves the height free, COLS 0\n"
      "                         keeps the terminal's width\n"
      "  -b, --background=COLOUR  lay transparent parts on black (the default), white\n"
      "                         or #RRGGBB\n"
      "  -h, --help             print this text and exit\n"
      "      --version          print the version and exit\n"
      "\n"
      "Exit status: 0, 1 after an error, 2 after a usage error. See man pictyr-fit.\n",
      out);
}

// Adds the program's name and the newline itself, so messages come without either. Text from the
// user goes through Shown first, which keeps the message on one line.
void Fail(const std::string& message) { std::fprintf(stderr, "pictyr-fit: %s\n", message.c_str()); }

// Replaces control bytes with visible escapes, so a name cannot break the message or send a
// control sequence to the terminal: byte 0x1b comes out as \x1b. Bytes from 0x80 up pass
// unchanged, which leaves UTF-8 names readable.
std::string Shown(const std::string& name) {
  std::string out;
  for (const char c : name) {
    // A plain char may be signed. Without the cast, bytes from 0x80 up would be negative, pass the
    // test for u < 0x20 and be escaped.
    const auto u = static_cast<unsigned char>(c);
    if (u == '\n') {
      out += "\\n";
    } else if (u == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

// A count of columns or rows: 1 to 4 digits, at most kMaxSize; -1 otherwise.
int SizeField(const std::string& s) {
  // The length limit also keeps n at 9999 or less, so the sum below cannot overflow. Leading zeros
  // count as digits: 00080 is refused.
  if (s.empty() || s.size() > 4) return -1;
  int n = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n <= kMaxSize ? n : -1;
}

bool ParseSize(const std::string& size, Options& o) {
  const size_t x = size.find('x');
  const int cols = SizeField(size.substr(0, x));
  const int rows = x == std::string::npos ? 0 : SizeField(size.substr(x + 1));
  if (cols < 0 || rows < 0) return false;
  o.sizeGiven = true;
  o.cols = cols;
  o.rows = rows;
  o.freeRows = rows == 0;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseColour(const std::string& colour, Options& o) {
  if (colour == "black") {
    o.background = Rgb{0, 0, 0};
    return true;
  }
  if (colour == "white") {
    o.background = Rgb{255, 255, 255};
    return true;
  }
  if (colour.size() == 7 && colour[0] == '#') {
    int v[6];
    bool ok = true;
    for (size_t i = 0; i < 6; ++i) {
      v[i] = HexDigit(colour[i + 1]);
      ok = ok && v[i] >= 0;
    }
    if (ok) {
      o.background =
          Rgb{static_cast<uint8_t>(v[0] * 16 + v[1]), static_cast<uint8_t>(v[2] * 16 + v[3]),
              static_cast<uint8_t>(v[4] * 16 + v[5])};
      return true;
    }
  }
  return false;
}

// A terminal's count from the environment or the window size: a number larger than
// kMaxSize becomes kMaxSize (a terminal may be wider than pictyr-fit fills); 0 if none.
int TerminalCount(const char* s) {
  if (s == nullptr || *s == '\0') return 0;
  long n = 0;
  for (const char* p = s; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return 0;
    // Growth stops once n is past the limit, so a very long number cannot overflow. The loop still
    // runs to the end, because a later non-digit must make the result 0.
    if (n <= kMaxSize) n = n * 10 + (*p - '0');
  }
  return n > kMaxSize ? kMaxSize : static_cast<int>(n);
}

// A usage error: one line that ends by pointing at the usage.
Parsed UsageError(const std::string& message) {
  Fail(message + "; try pictyr-fit --help");
  return Parsed::kUsage;
}

// --version has no short form: its value is no letter, so it cannot pass for one.
constexpr int kVersionOption = 256;
constexpr int kFrameOption = 257;
const option kLongOptions[] = {
    {"print", no_argument, nullptr, 'p'},
    {"invert", no_argument, nullptr, 'i'},
    {"auto-level", no_argument, nullptr, 'a'},
    {"verbose", no_argument, nullptr, 'v'},
    {"size", required_argument, nullptr, 's'},
    {"background", required_argument, nullptr, 'b'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersionOption},
    {"frame", required_argument, nullptr, kFrameOption},
    {nullptr, 0, nullptr, 0},
};

// What went wrong with the option getopt_long stopped at. optopt tells the kinds apart: a
// short letter we do not take; the value of a long option that takes none; or 0, a long
// option that is none of ours or could begin several. The word of a long one, and of an
// option missing its value (always the last), is argv[optind - 1].
std::string BadOption(char** argv, int code) {
  const std::string word = argv[optind - 1];
  if (code == ':') {
    const bool isLong = word.compare(0, 2, "--") == 0;
    const std::string name = isLong ? word : std::string("-") + static_cast<char>(optopt);
    return "option " + Shown(name) +
           (optopt == 's'            ? " needs a size COLSxROWS"
            : optopt == kFrameOption ? " needs a frame number"
                                     : " needs a colour");
  }
  if (optopt == 0) {
    const std::string name = word.substr(2, word.find('=') - 2);
    std::string could;
    for (const option& o : kLongOptions) {
      if (o.name != nullptr && !name.empty() &&
          std::strncmp(o.name, name.c_str(), name.size()) == 0) {
        could += (could.empty() ? " could be --" : " or --") + std::string(o.name);
      }
    }
    return (could.empty() ? "unknown option --" : "option --") + Shown(name) + could;
  }
  for (const option& o : kLongOptions) {
    if (o.name != nullptr && o.has_arg == no_argument && o.val == optopt) {
      return std::string("option --") + o.name + " takes no value";
    }
  }
  // A blank in a name taken for options (-a b.png) would print as nothing.
  const std::string letter(1, static_cast<char>(optopt));
  return "unknown option -" + (optopt == ' ' ? "' '" : Shown(letter)) +
         " (a picture named -... goes after --)";
}

}  // namespace

Parsed ParseArguments(int argc, char** argv, Options& o) {
  // The options may come anywhere among the names, grouped (-pi) or long (--print,
  // --size=80x24 or --size 80x24), until "--"; the messages are ours, so getopt's are off.
  optind = 0;  // glibc: start afresh, the environment read again
  opterr = 0;
  bool frameGiven = false;
  for (;;) {
    const int c = getopt_long(argc, argv, ":piavs:b:h", kLongOptions, nullptr);
    if (c == -1) break;
    switch (c) {
      case 'p': o.print = true; break;
      case 'i': o.inverse = true; break;
      case 'a': o.autolevel = true; break;
      case 'v': o.verbose = true; break;
      case 's':
        if (!ParseSize(optarg, o)) {
          return UsageError("bad size " + Shown(optarg) +
                            ": want COLSxROWS or COLS, numbers up to 1000");
        }
        break;
      case 'b':
        if (!ParseColour(optarg, o)) {
          return UsageError("bad colour " + Shown(optarg) + ": want black, white or #RRGGBB");
        }
        break;
      case 'h': return Parsed::kHelp;
      case kVersionOption: return Parsed::kVersion;
      case kFrameOption: {
        char* end = nullptr;
        errno = 0;
        const long n = std::strtol(optarg, &end, 10);
        if (*optarg == '\0' || *end != '\0' || errno != 0 || n < 1 || n > 1000000000L) {
          return UsageError("option --frame needs a frame number from 1, not " + Shown(optarg));
        }
        o.frame = static_cast<int>(n);
        frameGiven = true;
        break;
      }
      default: return UsageError(BadOption(argv, c));
    }
  }
  for (int i = optind; i < argc; ++i) {
    // Only one of the names may be standard input.
    if (std::string(argv[i]) == "-" && !o.names.empty()) {
      for (const std::string& n : o.names) {
        if (n == "-") return UsageError("standard input (-) given twice");
      }
    }
    o.names.emplace_back(argv[i]);
  }
  // What print mode alone takes, and what only a session shows.
  if ((o.inverse || o.autolevel) && !o.print) return UsageError("-i and -a go with -p");
  if (frameGiven && !o.print) return UsageError("--frame goes with -p");
  if (o.verbose && o.print) return UsageError("-v goes without -p, which prints the rows alone");
  if (o.names.empty()) {
    if (isatty(STDIN_FILENO)) return UsageError("no picture given");
    o.names.emplace_back("-");
  }
  return Parsed::kRun;
}

// Each side is settled separately: the -s value, then the window size, then COLUMNS or LINES, then
// 80 by 24. With -s 0x40 only the width is looked up. The returned cols is above 0, which BoxFor
// needs as it divides by it; rows stays 0 when the height is free.
Terminal TerminalSize(const Options& o) {
  Terminal t{o.cols, o.rows, o.freeRows};
  if (t.cols > 0 && (t.rows > 0 || t.freeRows)) return t;
  int cols = 0;
  int rows = 0;
  // The window size of a terminal on the standard streams, else of the controlling one.
  winsize w{};
  bool sized = false;
  for (const int fd : {STDOUT_FILENO, STDIN_FILENO, STDERR_FILENO}) {
    if (!sized && isatty(fd)) sized = ioctl(fd, TIOCGWINSZ, &w) == 0;
  }
  if (!sized) {
    // This reaches the terminal even when all three standard streams are redirected.
    const int tty = open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (tty >= 0) {
      sized = ioctl(tty, TIOCGWINSZ, &w) == 0;
      close(tty);
    }
  }
  if (sized) {
    cols = w.ws_col > kMaxSize ? kMaxSize : w.ws_col;
    rows = w.ws_row > kMaxSize ? kMaxSize : w.ws_row;
  }
  // A terminal may answer the size request with 0, so these fallbacks test the numbers and not
  // whether the call succeeded.
  if (cols == 0) cols = TerminalCount(std::getenv("COLUMNS"));
  if (rows == 0) rows = TerminalCount(std::getenv("LINES"));
  if (cols == 0) cols = 80;
  if (rows == 0) rows = 24;
  if (t.cols == 0) t.cols = cols;
  if (t.rows == 0 && !t.freeRows) t.rows = rows;
  return t;
}

// An 80 by 24 terminal gives 79 by 23 cells with print. Otherwise the prompt and cursor take 70
// cells, one line at 80 columns, leaving 22 rows; at 40 columns they wrap into two lines, leaving
// 21. Tiny terminals still get one cell each way.
Box BoxFor(const Terminal& t, bool print) {
  Box b{t.cols - 1, 0};
  if (t.freeRows) {
    b.rows = kMaxSize;
  } else if (print) {
    b.rows = t.rows - 1;
  } else {
    // The prompt and the cursor after it, in as many lines as they wrap into.
    const int promptLines = (static_cast<int>(std::strlen(kPrompt)) + 1 + t.cols - 1) / t.cols;
    b.rows = t.rows - 1 - promptLines;
  }
  if (b.cols < 1) b.cols = 1;
  if (b.rows < 1) b.rows = 1;
  return b;
}

// In a box of 79 by 22, a 320 by 200 picture gives gx = 28360 / 400 = 70, which fits, so the frame
// is 70 by 22. A 1000 by 200 picture gives 220, too wide, so gx becomes 79 and gy = 16800 / 2000 =
// 8. ph must not be 0, as it is a divisor.
Frame FitFrame(uint32_t pw, uint32_t ph, Box box) {
  // A cell is about twice as high as wide, so the frame is gx/gy = 2*pw/ph cells: the full
  // box height if that is narrow enough, else the full width; each rounded to nearest.
  const int64_t w = pw;
  const int64_t h = ph;
  int64_t gy = box.rows;
  int64_t gx = (4 * gy * w + h) / (2 * h);
  if (gx > box.cols) {
    gx = box.cols;
    gy = (gx * h + w) / (2 * w);
    if (gy > box.rows) gy = box.rows;
  }
  // A panorama or a tower rounds to 0 cells one way; one cell is the least.
  if (gx < 1) gx = 1;
  if (gy < 1) gy = 1;
  return Frame{static_cast<int>(gx), static_cast<int>(gy)};
}

namespace {

// An ISO-BMFF file opens with its ftyp box: the major brand, a version, then compatible
// brands to the box's end. AV1 brands make an AVIF; HEVC and the plain image brands a HEIF
// (libheif says so if it holds no image it reads).
Format SniffBrands(const uint8_t* head, size_t n) {
  const auto is = [&](size_t at, std::initializer_list<const char*> brands) {
    for (const char* b : brands) {
      if (std::memcmp(head + at, b, 4) == 0) return true;
    }
    return false;
  };
  const size_t size =
      size_t{head[0]} << 24 | size_t{head[1]} << 16 | size_t{head[2]} << 8 | head[3];
  if (size < 16 || n < 16) return Format::kUnknown;
  const auto kAv1 = {"avif", "avis"};
  const auto kHevc = {"heic", "heix", "heim", "heis", "hevc", "hevx"};
  const auto kImage = {"mif1", "msf1", "miaf"};
  if (is(8, kAv1)) return Format::kAvif;
  if (is(8, kHevc)) return Format::kHeif;
  bool image = is(8, kImage);
  for (size_t at = 16; at + 4 <= std::min(size, n); at += 4) {
    if (is(at, kAv1)) return Format::kAvif;
    image = image || is(at, kHevc) || is(at, kImage);
  }
  return image ? Format::kHeif : Format::kUnknown;
}

}  // namespace

Format Sniff(const uint8_t* head, size_t n) {
  const auto starts = [&](const char* magic, size_t len, size_t at) {
    return n >= at + len && std::memcmp(head + at, magic, len) == 0;
  };
  if (starts("\xff\xd8\xff", 3, 0)) return Format::kJpeg;
  if (starts("\x89PNG\r\n\x1a\n", 8, 0)) return Format::kPng;
  if (starts("GIF87a", 6, 0) || starts("GIF89a", 6, 0)) return Format::kGif;
  if (starts("RIFF", 4, 0) && starts("WEBP", 4, 8)) return Format::kWebp;
  if (starts("II*\0", 4, 0) || starts("MM\0*", 4, 0) || starts("II+\0", 4, 0) ||
      starts("MM\0+", 4, 0)) {
    return Format::kTiff;
  }
  // JPEG XL: a bare codestream, or the container's signature box.
  if (starts("\xff\x0a", 2, 0) || starts("\0\0\0\x0cJXL \r\n\x87\n", 12, 0)) return Format::kJxl;
  if (starts("ftyp", 4, 4)) return SniffBrands(head, n);
  return Format::kUnknown;
}

}  // namespace fit
