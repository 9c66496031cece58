// The picture's pictyr in a session: started on two pipes through the process layer, given
// one command at a time, its replies (the text before each prompt) taken apart, and the view
// it shows followed with pictyr's own rules.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>
#include <vector>

#include "viewer/commands.h"

namespace fit {

// A command waiting for pictyr; replayed commands after a change of size are not shown.
struct Pending {
  char command;
  bool shown;
};

// The frame of a reply to a command, and the view before and after it.
struct Reply {
  Pending command;
  std::vector<std::string> rows;
  ViewState before;
  int zoomBefore;
};

struct PictyrChild {
  pid_t pid = -1;
  int to = -1;            // pictyr's standard input
  int from = -1;          // pictyr's standard output
  std::string out;        // pictyr's output not yet taken
  bool started = false;   // its start-up lines and first prompt have come
  bool inFlight = false;  // a command is sent and its reply has not come
  Pending sent{0, false};
  ViewState before{};  // the view before the command in flight
  int zoomBefore = 0;
  ViewState view{};     // the view pictyr shows, as its rules make it
  ViewBounds bounds{};  // the frame's size; the image's once pictyr has named it
  int zoom = 0;         // zoom steps that changed the cells since the whole picture
  std::deque<Pending> queue;
  bool quitting = false;  // pictyr's input is closed; its end is awaited
};

// pictyr on the GIF `name` in the view folder, with a frame of cols x rows. False (and why
// in failure) if it could not be started.
bool StartChild(PictyrChild& c, const std::string& pictyr, const std::string& name, int cols,
                int rows, std::string& failure);
// Ends pictyr at once.
void EndChild(PictyrChild& c);
// No more commands: the end of its input ends pictyr as q does, once its frame is drawn.
void CloseInput(PictyrChild& c);
// Once its output has ended: its exit status.
int FinishChild(PictyrChild& c);

// The commands that bring a new pictyr to the mode, ramp and colour mix of the view `was`,
// the last of them shown: after the zooms and pans of `path` (none: the whole picture, as
// after a start), which are replayed first, in fuzzy mode, where they draw no silent pass.
void QueueReplay(PictyrChild& c, const ViewState& was, const std::string& path = "");
// Sends the next command waiting, if pictyr is ready for one.
void SendNext(PictyrChild& c);
// Reads pictyr's output and takes every whole reply: the start-up lines name the image's
// size, each later one is a command's frame, added to frames. False at its end.
bool ReadChild(PictyrChild& c, std::vector<Reply>& frames, std::string& transcript);

// True once the image's size is known.
bool SizeKnown(const PictyrChild& c);
// The view after a command, as pictyr makes it (with its automatic view after a silent pass).
void Follow(ViewState& view, int& zoom, const ViewBounds& b, bool known, char command);

}  // namespace fit
