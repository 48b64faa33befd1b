#pragma once

#include "session/Form.h"

namespace vandrel {

// The main window's form: every control of the window (the names are those the Qt window's
// objectName and the tests know), the baud rates (9600 chosen) and the keyboard order.
const Form& MainForm();

// Its client area, for the views' own use (the form says the same).
inline constexpr int kMainFormWidth = 564;
inline constexpr int kMainFormHeight = 505;

} // namespace vandrel
