#pragma once

#include "session/Form.h"

namespace vandrel {

// The main window's form: every control of the window (the names are those the Qt window's
// objectName and the tests know), the baud rates (9600 chosen) and the keyboard order.
const Form& MainForm();

} // namespace vandrel
