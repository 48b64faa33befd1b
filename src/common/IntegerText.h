#pragma once

#include <cstdint>
#include <string_view>

namespace vandrel {

// The one integer syntax of the program, used for port numbers, baud rates and every
// hexadecimal field of a HEX record or a Pod reply:
//   blanks* ( [+|-] decimal-digits | ("$" | "x" | "X" | "0x" | "0X") hex-digits )
// Nothing may follow the digits. Decimal values must fit a signed 32-bit integer; hexadecimal
// values may have up to 8 significant digits and are taken as a 32-bit pattern.
struct IntegerParse
{
    std::int32_t value = 0;
    // 0 when the whole text is an integer; otherwise the 1-based position of the first
    // character that does not fit (one past the end when the text stops too early), with
    // `value` holding what the digits before it amount to.
    int errorPosition = 0;

    bool ok() const { return errorPosition == 0; }
};

IntegerParse TryParseInteger(std::string_view text);

// Throws ConversionError "'{text}' is not a valid integer value" for text that does not parse.
std::int32_t ParseInteger(std::string_view text);

} // namespace vandrel
