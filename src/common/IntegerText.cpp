/*
 * Turns integer text into a 32-bit value in one forward scan that keeps no state between calls.
 * TryParseInteger skips blanks, picks hexadecimal or decimal by the prefix and passes on the index
 * where the digits must start. ParseInteger uses the same scan and turns a failed result into a
 * ConversionError.
 */
#include "common/IntegerText.h"

#include "common/ByteText.h"
#include "common/Errors.h"

#include <string>

namespace vandrel {

namespace {

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

// Positions are 1-based throughout, as the error position reports them.
IntegerParse failAt(std::size_t index, std::int64_t valueSoFar)
{
    return {static_cast<std::int32_t>(static_cast<std::uint32_t>(valueSoFar)),
            static_cast<int>(index + 1)};
}

IntegerParse parseHex(std::string_view text, std::size_t i)
{
    const std::size_t firstDigit = i;
    std::uint32_t value = 0;
    int significant = 0;
    for (; i < text.size(); ++i) {
        const int digit = HexDigitValue(text[i]);
        if (digit < 0)
            return failAt(i, value);
        // Leading zeros do not count, so 0x000000001 parses, while a ninth significant digit fails
        // before the shift could drop the top bits.
        if (significant > 0 || digit != 0)
            ++significant;
        if (significant > 8)
            return failAt(i, value);
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    if (i == firstDigit)
        return failAt(i, 0);
    // The bit pattern is kept, so $FFFFFFFF gives -1.
    return {static_cast<std::int32_t>(value), 0};
}

IntegerParse parseDecimal(std::string_view text, std::size_t i, bool negative)
{
    const std::size_t firstDigit = i;
    // Magnitude limit: 2147483648 for a negative value, 2147483647 otherwise.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    auto signedValue = [&] { return negative ? -magnitude : magnitude; };
    for (; i < text.size(); ++i) {
        if (!isDecimalDigit(text[i]))
            return failAt(i, signedValue());
        // Computed in 64 bits and checked before it is stored, so it cannot overflow: 2147483648
        // fails at position 10 with value 214748364.
        const std::int64_t next = magnitude * 10 + (text[i] - '0');
        if (next > limit)
            return failAt(i, signedValue());
        magnitude = next;
    }
    if (i == firstDigit)
        return failAt(i, 0);
    return {static_cast<std::int32_t>(signedValue()), 0};
}

} // namespace

IntegerParse TryParseInteger(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    if (i == text.size())
        return failAt(i, 0);

    const char c = text[i];
    if (c == '$' || c == 'x' || c == 'X')
        return parseHex(text, i + 1);
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        return parseHex(text, i + 2);
    // A sign leads to decimal only: "-$10" fails at position 2, and a lone "-" one past its end.
    if (c == '-' || c == '+')
        return parseDecimal(text, i + 1, c == '-');
    return parseDecimal(text, i, false);
}

std::int32_t ParseInteger(std::string_view text)
{
    const IntegerParse parsed = TryParseInteger(text);
    if (!parsed.ok())
        throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
    return parsed.value;
}

} // namespace vandrel
