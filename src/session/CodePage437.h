#pragma once

namespace vandrel {

// Code page 437, the OEM character set of the terminal history's font, as Unicode: the control
// codes have pictures of their own (1 is a smiley), the upper half holds accented letters, box
// drawing (186 is the double vertical bar, U+2551) and mathematical signs. Every character lies
// in the Basic Multilingual Plane, so one UTF-16 unit holds it: Qt's strings and the wide
// functions of Windows take the result as it is.
char16_t Cp437ToUnicode(unsigned char byte);

} // namespace vandrel
