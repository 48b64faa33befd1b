#include "platform/Process.h"

namespace vandrel {

namespace {

// The C runtime's parser (and CommandLineToArgvW) splits at spaces and tabs outside quotes.
// Inside an argument, backslashes are literal unless they come before a quote: then each pair
// stands for one backslash and an odd one escapes the quote.
std::string quoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
        return argument;
    std::string quoted = "\"";
    for (auto it = argument.begin();; ++it) {
        std::size_t backslashes = 0;
        while (it != argument.end() && *it == '\\') {
            ++it;
            ++backslashes;
        }
        if (it == argument.end()) {
            // They come before the closing quote: doubled, so that it stays a closing quote.
            quoted.append(backslashes * 2, '\\');
            break;
        }
        if (*it == '"') {
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        quoted.push_back(*it);
    }
    quoted.push_back('"');
    return quoted;
}

} // namespace

std::string WindowsCommandLine(const std::vector<std::string>& arguments)
{
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty())
            line.push_back(' ');
        line += quoteArgument(argument);
    }
    return line;
}

} // namespace vandrel
