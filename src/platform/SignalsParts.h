#pragma once

// What each system's end-request capture gives the common watch. Private to the Signals files.

#include "platform/EventLoop.h"

namespace vandrel {

// The handle that is ready while end requests wait.
NativeHandle EndRequestHandle();

// Takes the oldest waiting request; 0 when none waits.
int TakeEndRequest();

} // namespace vandrel
