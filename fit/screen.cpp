// The session's screen: the frame in place with the terminal's own control strings, or as
// plain lines where its type has none; the status line under it.
#include "fit/screen.h"

#include "fit/keys.h"

namespace fit {
namespace {

constexpr char kKeyHelp[] = "h: keys, q: quit";

std::string Joined(const std::vector<std::string>& parts, const char* sep) {
  std::string line;
  for (const std::string& p : parts) line += (line.empty() ? "" : sep) + p;
  return line;
}

}  // namespace

std::string StatusLine(const ScreenState& s, const StatusView& v, size_t width) {
  if (s.help) return "any key: back to the picture";
  std::vector<std::string> parts;
  if (!s.notice.empty()) {
    parts.push_back(s.notice);
  } else {
    static const char* const kMix[] = {"default mix", "red blocked", "green blocked",
                                       "blue blocked"};
    parts.push_back(v.f == 1 ? "focus" : std::string("fuzzy, ") + kMix[(v.cc - 1) & 3]);
    parts.push_back(v.inverse == 1 ? "inverse ramp" : "normal ramp");
    parts.push_back(v.scale > 0 ? "zoom 1:" + std::to_string(v.scale)
                                : "zoom " + std::to_string(v.zoom));
  }
  if (v.frame > 0) {
    parts.push_back("frame " + std::to_string(v.frame) + " of " + std::to_string(v.frames));
    if (v.paused) parts.push_back("paused");
  }
  // Spaced out, closer, else cut before the keys.
  for (const char* sep : {"  |  ", " | ", "|"}) {
    std::vector<std::string> all = parts;
    all.push_back(kKeyHelp);
    const std::string line = Joined(all, sep);
    if (line.size() <= width) return line;
  }
  const std::string keys = std::string(" | ") + kKeyHelp;
  if (width <= keys.size()) return kKeyHelp;
  return Joined(parts, " | ").substr(0, width - keys.size()) + keys;
}

void Draw(const ScreenState& s, const TerminalState& t, const StatusView& v) {
  if (t.away) return;  // drawn when the terminal is back
  const size_t width = t.cols > 1 ? static_cast<size_t>(t.cols - 1) : 1;
  if (s.verbose) {  // the status line on a line of its own
    WriteAll(t.screen, "\n" + StatusLine(s, v, width) + "\n");
    return;
  }
  const size_t most = t.rows > 1 ? static_cast<size_t>(t.rows - 1) : 0;
  std::vector<std::string> table;
  if (s.help) table.assign(kKeyTable, kKeyTable + kKeyTableLines);
  const std::vector<std::string>& lines = s.help ? table : s.frame;
  const TermCaps& c = t.caps;
  // Plain: one screen after another, the status line ending each.
  std::string b = c.plain ? "\r\n" : c.home;
  for (size_t i = 0; i < lines.size() && i < most; ++i) {
    b.append(lines[i], 0, width);
    b += c.plain ? "\r\n" : c.clearLine + "\r\n";
  }
  b.append(StatusLine(s, v, width), 0, width);
  if (!c.plain) b += c.clearLine + c.clearDown;
  WriteAll(t.screen, b);
}

}  // namespace fit
