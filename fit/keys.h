// The keys of pictyr-fit's session: bytes from the terminal to keys (an Esc alone told from
// the start of an arrow's sequence by the time after it), and what each key does.
#pragma once

#include <time.h>

#include <cstddef>
#include <string>
#include <vector>

namespace fit {

// The keys that arrive with no byte of their own.
constexpr int kEscape = 0x1b;
constexpr int kUp = 0x100, kDown = 0x101, kRight = 0x102, kLeft = 0x103;

struct KeyReader {
  std::string bytes;    // read from the terminal and not yet taken
  timespec escapeAt{};  // when a lone Esc (or a cut sequence) waiting in bytes counts
  bool escapeWaits = false;
};

// Takes the keys that bytes holds. A lone Esc, or a sequence cut short, waits for more
// bytes until escapeAt; with timedOut it is taken as it is.
std::vector<int> TakeKeys(KeyReader& r, bool timedOut);
// Milliseconds until t, 0 once it has passed.
int MsUntil(const timespec& t);

enum class KeyAction { kNone, kQuit, kHelp, kCommand, kPause, kStep };
struct KeyMeaning {
  KeyAction action;
  char command;  // pictyr's command, for kCommand
};
KeyMeaning MeaningOf(int key);

// The table the help key shows, line by line.
extern const char* const kKeyTable[];
extern const size_t kKeyTableLines;

}  // namespace fit
