// The capture file "pictyrs": opened for appending by the capture command, given one
// record per capture cycle in one write, closed at the end of the cycle.
#pragma once

#include <cstddef>

#include "viewer/viewer.h"

// Opens the capture file and starts the record with its header: a line break and the
// GIF file name.
void StartCapture(TextViewer& v, const char* name);

// Writes the whole record to the capture file in one write and returns how many of its
// bytes the file took (all of them, or fewer when the write failed).
size_t WriteRecord(const TextViewer& v);

// Closes the capture file and drops the record.
void EndCapture(TextViewer& v);

// Closes the capture file and ends the run with the capture's error.
[[noreturn]] void CaptureFailed(TextViewer& v);
