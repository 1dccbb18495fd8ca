// The clock that stamps molt's lines.
#pragma once
#include "dos/clock.h"

namespace molt {

// The system clock; the environment variable MOLT_CLOCK ("YYYY-MM-DD HH:MM" with
// optional ":SS") fixes it instead, so that tests can compare whole outputs.
dos::DateTime Clock();

}  // namespace molt
