/*
 * Converts byte strings to UTF-16 text and back in stateless functions; path conversion checks the
 * bytes first and falls back on the byte-for-byte mapping.
 */
#include "win32/Win32Text.h"

#include "platform/WideText_win32.h"
#include "session/PaneText.h"
#include "session/TerminalText.h"

namespace vandrel::win32 {

namespace {

bool isUtf8(std::string_view bytes)
{
    // With no output buffer the call only measures, and returns 0 on an invalid sequence. It also
    // returns 0 for zero length, so empty input is accepted beforehand.
    return bytes.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(),
                                                  static_cast<int>(bytes.size()), nullptr, 0) > 0;
}

} // namespace

std::wstring Latin1ToWide(std::string_view bytes)
{
    std::wstring text(bytes.size(), L'\0');
    // Going through unsigned char prevents sign extension where char is signed: 0xF6 becomes
    // U+00F6, not U+FFF6.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
    return text;
}

std::string WideToLatin1(std::wstring_view text)
{
    std::string bytes(text.size(), '\0');
    // Works per UTF-16 unit, so a surrogate pair becomes two question marks.
    for (std::size_t i = 0; i < text.size(); ++i)
        bytes[i] = text[i] <= 0xFF ? static_cast<char>(text[i]) : '?';
    return bytes;
}

std::wstring PaneToWide(std::string_view bytes)
{
    const std::u16string text = PaneDisplayText(bytes);
    return std::wstring(text.begin(), text.end());
}

std::wstring PathToWide(std::string_view bytes)
{
    return isUtf8(bytes) ? Widened(bytes) : Latin1ToWide(bytes);
}

std::string WideToPath(std::wstring_view text)
{
    return Narrowed(text);
}

std::wstring HistoryToWide(std::string_view shown)
{
    const std::u16string display = HistoryDisplayText(shown);
    std::wstring text(display.size(), L'\0');
    // One unit replaces one unit, so the length stays that of the display text.
    for (std::size_t i = 0; i < display.size(); ++i)
        text[i] = display[i] == u'\n' ? L'\r' : static_cast<wchar_t>(display[i]);
    return text;
}

} // namespace vandrel::win32
