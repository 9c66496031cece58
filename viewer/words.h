// pictyr's words that other programs recognise in its output or send to it: the prompt,
// the closing line, the two character ramps and the command keys.
#pragma once

// Printed before every read of a command; it begins with a line break and ends without one.
inline constexpr char kPrompt[] =
    "\nPictyr20 (vi)ew (fF)ocus (zZ)oom (c)opy (l,r,u,d)=PAN (q)uit (h)elp: ";
// The last line of every run that did not fail.
inline constexpr char kEndLine[] = "End of GIF session\n";
// The sixteen characters from dark to bright, and the inverted ramp (the same reversed).
inline constexpr char kRamp[] = ".,:;=+itIYVXRBMW";
inline constexpr char kInverseRamp[] = "WMBRXVYIti+=;:,.";
// Every command character; any other character ends the viewer (a line feed is skipped).
inline constexpr char kCommands[] = "vzZlhcifFrud1234";
