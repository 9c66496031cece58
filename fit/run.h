// pictyr-fit's process side: its temporary folder (removed on every way out, from a signal
// handler too), the one owner of the signals that end it, and every child it starts.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <functional>
#include <string>
#include <vector>

namespace fit {

// Takes the signals whose default ends a process (INT, TERM, HUP, QUIT, PIPE, USR1, USR2,
// ALRM, XCPU, XFSZ, VTALRM, PROF), except those the caller ignores: each one gives the
// terminal back, ends the children and the temporary folder, then ends pictyr-fit by the
// same signal. Called once; MakeTemporary calls it.
void OwnSignals();
// The terminal a session holds in its own modes: an ending signal writes `leave` (the
// screen given back) to fd and restores `saved`, when pictyr-fit is the terminal's
// foreground. Released when the session gives the terminal back itself.
void HoldTerminal(int fd, const termios& saved, const std::string& leave);
void ReleaseTerminal();

// Makes the private temporary folder in $TMPDIR (else /tmp) with its folder "view", where
// pictyr runs, and sets up the handlers of the signals that end pictyr-fit. False (with a
// message said) on failure.
bool MakeTemporary();
std::string ViewFolder();
// The temporary file that standard input is read into.
std::string InputFile();
// The folder the temporary folder is made in ($TMPDIR, else /tmp), as messages show it.
std::string TemporaryParent();
// An absolute path to `name`, relative to the current folder, that pictyr can open from the
// view folder however deep the current folder lies: through the current folder's path
// where that fits, else through pictyr-fit's descriptor of the folder in /proc.
std::string PathHere(const std::string& name);
// Names the GIF in the view folder (the path the cleanup removes) and returns its path.
std::string SetGifName(const std::string& name);
// Writes n bytes to a descriptor; false with errno set.
bool WriteAll(int fd, const void* bytes, size_t n);
// Writes the GIF for pictyr at the path SetGifName gave. A temporary folder on a disk gets
// only a link there, to a memory file of pictyr-fit's (the GIF is a few MiB at most, and
// writing it to a disk costs more than the rest of a small picture's work); one already in
// memory (a tmpfs), or a system without memory files, gets the file itself. False with
// errno set.
bool WriteGif(const std::string& path, const std::vector<uint8_t>& bytes);
// Makes view/pictyrs a link to the capture file "pictyrs" of the current folder.
bool LinkCapture();
// Removes every temporary file: safe in a signal handler.
void RemoveTemporary();
// Ends pictyr-fit by a signal: the child ended, the temporary files removed, the same
// signal raised again with its default action.
[[noreturn]] void DieBySignal(int signal);

// pictyr beside this program, else on PATH; empty (and a message said) if none.
std::string FindPictyr();

// Starts pictyr in the view folder with its standard input and output given. With
// followParent it ends when pictyr-fit ends, however that ends (pictyr reading a terminal
// would otherwise wait on it); with ownGroup it is out of the terminal's reach (its keys'
// signals reach pictyr-fit alone). One pictyr runs at a time.
pid_t StartPictyr(const std::string& pictyr, const std::vector<std::string>& args, int in, int out,
                  bool followParent, bool ownGroup = false);
// Waits for the child; its exit status, or 128 + the signal that ended it.
int WaitPictyr(pid_t pid);
// Ends pictyr at once and waits for it.
void EndPictyr(pid_t pid);

// Runs work in a child process of pictyr-fit (one at a time), its standard error sent to
// errors; the child's status is 0 when work returns true. The child ends with pictyr-fit.
pid_t StartWorker(const std::function<bool()>& work, int errors);
// Waits for the worker: true if it ran to its end and work returned true.
bool WaitWorker(pid_t pid);
// Ends the worker at once and waits for it.
void EndWorker(pid_t pid);
// Runs pictyr with `commands` on its standard input and its output collected; false if it
// could not be started.
bool RunPictyrCollect(const std::string& pictyr, const std::vector<std::string>& args,
                      const std::string& commands, std::string& output, int& status);

}  // namespace fit
