#pragma once

#include <string>
#include <string_view>

namespace vandrel {

// A byte text from the line as a row of the main window's Sent and Received panes shows it, for
// every toolkit: each byte is the character of the same code (U+0000-U+00FF, the protocol's one
// byte a character), except that a row is one line, so CR and LF are left out, and the other
// control characters show as their pictures (U+2400 + code), so that an ESC on the line is
// seen as "␛".
std::u16string PaneDisplayText(std::string_view bytes);

} // namespace vandrel
