// pictyr: shows a GIF87a picture on a character terminal as text.
#include <unistd.h>

#include <cstdio>

#include "driver/pictyr.h"

int main(int argc, char** argv) {
  // Fully buffered when not a terminal (max mode writes one byte per pixel); the
  // viewer flushes before every read of a command.
  static char buffer[1 << 16];
  if (!isatty(fileno(stdout))) std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  return RunPictyr(argc, argv, stdin, stdout);
}
