// The capture file: a regular file opened for appending, so that each record, written
// in one write, lands whole after the records before it, even when several sessions
// capture into the same file at once.
#include "viewer/capture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "driver/error.h"

void StartCapture(TextViewer& v, const char* name) {
  // Without O_NONBLOCK a FIFO without a reader would hold the open; and only a regular
  // file takes a record in one write, so anything else counts as a file that cannot
  // be opened.
  const int fd =
      open("pictyrs", O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) ERROR("Open error\n");
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    ERROR("Open error\n");
  }
  v.CAPT = fd;
  v.record.clear();
  v.record += '\n';
  v.record += name;
}

size_t WriteRecord(const TextViewer& v) {
  // A file-size limit makes the write stop short (or fail) with SIGXFSZ, which would
  // end the process: ignored for the write, the short count reports it instead.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &before);
  ssize_t taken;
  do taken = write(v.CAPT, v.record.data(), v.record.size());
  while (taken < 0 && errno == EINTR);  // nothing written yet
  sigaction(SIGXFSZ, &before, nullptr);
  return taken < 0 ? 0 : static_cast<size_t>(taken);
}

void EndCapture(TextViewer& v) {
  const int fd = v.CAPT;
  v.CAPT = -1;
  v.record.clear();
  v.record.shrink_to_fit();  // a large frame's record is not kept for the next capture
  if (close(fd) != 0) ERROR("Unable to write to pictyrs.\n");
}

void CaptureFailed(TextViewer& v) {
  close(v.CAPT);
  v.CAPT = -1;
  v.record.clear();
  ERROR("Unable to write to pictyrs.\n");
}
