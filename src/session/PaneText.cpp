/*
 * Builds one UTF-16 row from raw bytes in a single pass.
 */
#include "session/PaneText.h"

namespace vandrel {

std::u16string PaneDisplayText(std::string_view bytes)
{
    std::u16string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, 0xE9 would otherwise be negative and pass for a control code.
        const auto code = static_cast<unsigned char>(c);
        if (code == '\r' || code == '\n')
            continue;
        text.push_back(static_cast<char16_t>(code < 32 ? 0x2400 + code : code));
    }
    return text;
}

} // namespace vandrel
