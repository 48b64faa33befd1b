// The integer text parser against a second statement of the same syntax, written as a
// transition table and kept apart from the parser's code:
//
//   blanks* ( [+|-] decimal-digits | ("$" | "x" | "X" | "0x" | "0X") hex-digits )
//
// with only code 32 as a blank, nothing after the digits, decimal values within the signed
// 32-bit range and at most 8 significant hexadecimal digits. A text that is not an integer
// fails at the first character that no integer text could continue with (one past the end when
// the text stops early), and the value then is what the digits before it amount to, the sign
// included.
//
// The whole input is the text; every byte value may occur in it.

#include "FuzzCheck.h"
#include "common/Errors.h"
#include "common/IntegerText.h"

#include <array>
#include <string>
#include <string_view>

namespace {

enum Class
{
    Blank,
    Plus,
    Minus,
    Zero,
    Digit,     // 1 to 9
    HexLetter, // a to f, A to F
    LetterX,   // x, X
    Dollar,
    Other,
    kClasses
};

enum State
{
    Start,    // blanks so far
    Signed,   // a sign: decimal digits must follow
    LoneZero, // "0": a decimal zero, or the start of "0x"
    Decimal,  // in decimal digits
    Prefix,   // after "$", "x" or "0x": hexadecimal digits must follow
    Hex,      // in hexadecimal digits
    Reject,
    kStates
};

enum Action
{
    None,
    SetNegative,
    AddDecimal,
    AddHex,
};

struct Step
{
    State next;
    Action action;
};

constexpr Step R{Reject, None};

// Rows: states; columns: Blank, Plus, Minus, Zero, Digit, HexLetter, LetterX, Dollar, Other.
constexpr std::array<std::array<Step, kClasses>, kStates - 1> kTable = {{
    // Start
    {{{Start, None},
      {Signed, None},
      {Signed, SetNegative},
      {LoneZero, AddDecimal},
      {Decimal, AddDecimal},
      R,
      {Prefix, None},
      {Prefix, None},
      R}},
    // Signed
    {{R, R, R, {Decimal, AddDecimal}, {Decimal, AddDecimal}, R, R, R, R}},
    // LoneZero
    {{R, R, R, {Decimal, AddDecimal}, {Decimal, AddDecimal}, R, {Prefix, None}, R, R}},
    // Decimal
    {{R, R, R, {Decimal, AddDecimal}, {Decimal, AddDecimal}, R, R, R, R}},
    // Prefix
    {{R, R, R, {Hex, AddHex}, {Hex, AddHex}, {Hex, AddHex}, R, R, R}},
    // Hex
    {{R, R, R, {Hex, AddHex}, {Hex, AddHex}, {Hex, AddHex}, R, R, R}},
}};

constexpr bool kAccepting[kStates] = {false, false, true, true, false, true, false};

Class classOf(unsigned char c)
{
    if (c == ' ')
        return Blank;
    if (c == '+')
        return Plus;
    if (c == '-')
        return Minus;
    if (c == '0')
        return Zero;
    if (c >= '1' && c <= '9')
        return Digit;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))
        return HexLetter;
    if (c == 'x' || c == 'X')
        return LetterX;
    if (c == '$')
        return Dollar;
    return Other;
}

int digitValue(unsigned char c)
{
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

struct Expected
{
    bool ok;
    int errorPosition;
    std::int32_t value;
};

Expected expectedParse(std::string_view text)
{
    State state = Start;
    bool negative = false;
    // Magnitude of a decimal, bit pattern of a hexadecimal value; wide enough to see overflow.
    std::int64_t magnitude = 0;
    auto value = [&] {
        return static_cast<std::int32_t>(
            static_cast<std::uint32_t>(negative ? -magnitude : magnitude));
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const Step step = kTable[state][classOf(c)];
        std::int64_t next = magnitude;
        switch (step.action) {
        case None:
            break;
        case SetNegative:
            negative = true;
            break;
        case AddDecimal:
            next = magnitude * 10 + digitValue(c);
            // The digit that would leave the signed 32-bit range does not fit.
            if (next > (negative ? 2147483648LL : 2147483647LL))
                return {false, static_cast<int>(i + 1), value()};
            break;
        case AddHex:
            next = magnitude * 16 + digitValue(c);
            // Nine significant digits are one too many; leading zeros are free.
            if (next > 0xFFFFFFFFLL)
                return {false, static_cast<int>(i + 1), value()};
            break;
        }
        if (step.next == Reject)
            return {false, static_cast<int>(i + 1), value()};
        state = step.next;
        magnitude = next;
    }
    if (!kAccepting[state])
        return {false, static_cast<int>(text.size() + 1), value()};
    return {true, 0, value()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Expected expected = expectedParse(text);

    const vandrel::IntegerParse parsed = vandrel::TryParseInteger(text);
    FUZZ_CHECK(parsed.ok() == expected.ok);
    FUZZ_CHECK(parsed.errorPosition == expected.errorPosition);
    FUZZ_CHECK(parsed.value == expected.value);

    try {
        const std::int32_t value = vandrel::ParseInteger(text);
        FUZZ_CHECK(expected.ok);
        FUZZ_CHECK(value == expected.value);
    } catch (const vandrel::ConversionError& error) {
        FUZZ_CHECK(!expected.ok);
        // The whole text, NULs included.
        FUZZ_CHECK(error.Message() == "'" + text + "' is not a valid integer value");
    }
    return 0;
}
