#pragma once

#include "session/Form.h"

namespace vandrel {

// The terminal window's form (Qt's objectName HexForm): the port, baud rate and Connect row, the
// display formats, Clear History, the history and the line to send; its baud rates are the
// session's (TerminalSession::kBaudRates, the first chosen).
const Form& TerminalForm();

// Its client area, for the views' own use (the form says the same).
inline constexpr int kTerminalFormWidth = 1006;
inline constexpr int kTerminalFormHeight = 331;

} // namespace vandrel
