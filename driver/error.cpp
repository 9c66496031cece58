// The fatal-error routine.
#include "driver/error.h"

void ERROR(const char* str) { throw FatalError(str); }
