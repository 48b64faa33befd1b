#pragma once

#include <string>
#include <string_view>

namespace vandrel::win32 {

// How the program's byte texts meet the wide (UTF-16) controls of Windows.
//
// Protocol text (what goes on the line or came from it, the port and baud texts, the captions
// the sessions make) is one byte a character: each byte 0x00-0xFF is the character
// U+0000-U+00FF, and back. Every byte value survives the trip through an edit box or a pane,
// whatever the user's ANSI code page, which would otherwise map some bytes to nothing or to
// "?". A character beyond U+00FF that the user types cannot go on the line and becomes "?".
std::wstring Latin1ToWide(std::string_view bytes);
std::string WideToLatin1(std::wstring_view text);

// A row of the main window's Sent or Received pane, as the core's PaneDisplayText has it.
std::wstring PaneToWide(std::string_view bytes);

// File names are UTF-8 on Windows (the files layer opens them as such): a name shows as UTF-8
// when it is valid UTF-8, and byte for byte (as above) otherwise, so that a name read from the
// bootstrap configuration in some other encoding still shows every byte.
std::wstring PathToWide(std::string_view bytes);
// A name the system returned (a file dialog's choice), as the files layer takes it.
std::string WideToPath(std::wstring_view text);

// A history text (TerminalText's FormatForHistory) as the terminal's rich edit takes it: every
// byte as code page 437 draws it, the history font's own character set, and each CR as the
// rich edit's paragraph break.
std::wstring HistoryToWide(std::string_view shown);

} // namespace vandrel::win32
