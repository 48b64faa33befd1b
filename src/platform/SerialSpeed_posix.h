#pragma once

#include <cstdint>

namespace vandrel {

// Sets the input and output speed of the terminal `fd` to `baud`, any rate the system can
// express (14400, 28800 and 4000000 as well as the standard ones), and nothing else of its
// settings. False when the device refuses it.
//
// A translation unit of its own: on Linux this takes the kernel's termios2, whose header
// cannot be included together with the C library's <termios.h>.
bool SetSerialSpeed(int fd, std::uint32_t baud);

} // namespace vandrel
