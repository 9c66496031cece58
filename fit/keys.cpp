// The session's keys: escape sequences to arrows, one key to one of pictyr's commands, the
// quit and help keys, and the table of them all.
#include "fit/keys.h"

#include <cstring>

#include "viewer/words.h"

namespace fit {
namespace {

constexpr int kEscapeWaitMs = 50;

}  // namespace

const char* const kKeyTable[] = {
    "pictyr-fit keys",
    "",
    "  v              view again (fuzzy mode: the default mix)",
    "  f              focus: every pixel of a cell, brightness stretched",
    "  F              fuzzy but fast: one pixel a cell",
    "  + or z         zoom in on the centre (a photo: to one pixel a cell)",
    "  - or Z         zoom out to the whole picture",
    "  arrow keys     pan (also l r u d)",
    "  i              inverse ramp on or off",
    "  1 2 3 4        colour mix (fuzzy mode): default, red, green, blue blocked",
    "  c              append a copy of the screen to the file pictyrs",
    "  Space          pause or play an animation",
    "  .              one frame on, while paused",
    "  h or ?         this table",
    "  q, Esc, Ctrl-D quit",
    "  Ctrl-C         quit pictyr-fit",
    "  Ctrl-Z         suspend (fg resumes)",
};
const size_t kKeyTableLines = sizeof kKeyTable / sizeof kKeyTable[0];

std::vector<int> TakeKeys(KeyReader& r, bool timedOut) {
  std::vector<int> keys;
  std::string& k = r.bytes;
  while (!k.empty()) {
    const unsigned char c = static_cast<unsigned char>(k[0]);
    if (c != kEscape) {
      k.erase(0, 1);
      keys.push_back(c);
      continue;
    }
    if (k.size() == 1) {
      if (!timedOut) break;
      k.erase(0, 1);
      keys.push_back(kEscape);
      continue;
    }
    if (k[1] == kEscape) {  // Esc twice: the first is a key
      k.erase(0, 1);
      keys.push_back(kEscape);
      continue;
    }
    if (k[1] == '[' || k[1] == 'O') {
      // CSI or SS3: parameter and intermediate bytes, then one final byte.
      size_t i = 2;
      while (i < k.size() && k[i] >= 0x20 && k[i] <= 0x3f) ++i;
      if (i == k.size()) {
        if (!timedOut) break;
        k.clear();  // a sequence that never ended: dropped
        continue;
      }
      const char last = k[i];
      k.erase(0, i + 1);
      switch (last) {
        case 'A': keys.push_back(kUp); break;
        case 'B': keys.push_back(kDown); break;
        case 'C': keys.push_back(kRight); break;
        case 'D': keys.push_back(kLeft); break;
        default: break;  // another function key: ignored
      }
      continue;
    }
    k.erase(0, 2);  // Alt and a key: ignored
  }
  r.escapeWaits = !k.empty();
  if (r.escapeWaits) {
    clock_gettime(CLOCK_MONOTONIC, &r.escapeAt);
    r.escapeAt.tv_nsec += kEscapeWaitMs * 1000000L;
    if (r.escapeAt.tv_nsec >= 1000000000L) {
      r.escapeAt.tv_sec += 1;
      r.escapeAt.tv_nsec -= 1000000000L;
    }
  }
  return keys;
}

int MsUntil(const timespec& t) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const long ms = (t.tv_sec - now.tv_sec) * 1000 + (t.tv_nsec - now.tv_nsec) / 1000000;
  return ms < 0 ? 0 : static_cast<int>(ms);
}

KeyMeaning MeaningOf(int key) {
  switch (key) {
    case 'q':
    case kEscape:
    case 0x04:  // Ctrl-D
    case 0x03:  // Ctrl-C, where the terminal sends it as a key and not as a signal
      return {KeyAction::kQuit, 0};
    case 'h':
    case '?': return {KeyAction::kHelp, 0};
    case kUp: return {KeyAction::kCommand, 'u'};
    case kDown: return {KeyAction::kCommand, 'd'};
    case kRight: return {KeyAction::kCommand, 'r'};
    case kLeft: return {KeyAction::kCommand, 'l'};
    case '+': return {KeyAction::kCommand, 'z'};
    case '-': return {KeyAction::kCommand, 'Z'};
    case ' ': return {KeyAction::kPause, 0};
    case '.': return {KeyAction::kStep, 0};
    default: break;
  }
  // pictyr's commands but its help, which the session's own table replaces.
  if (key > 0 && key < 0x80 && key != 'h' && std::strchr(kCommands, key) != nullptr)
    return {KeyAction::kCommand, static_cast<char>(key)};
  return {KeyAction::kNone, 0};
}

}  // namespace fit
