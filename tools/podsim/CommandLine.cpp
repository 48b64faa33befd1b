#include "CommandLine.h"

#include <algorithm>

namespace podsim {

namespace {

constexpr std::size_t kLineWidth = 79;

std::string quoted(std::string_view name)
{
    return "'" + std::string(name) + "'";
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

// `text` in lines of at most `width` characters, broken at blanks.
std::vector<std::string> wrapped(std::string_view text, std::size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        const std::string_view word = text.substr(0, blank);
        text = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + std::string(word);
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

} // namespace

const CommandLine::Option* CommandLine::find(std::string_view name) const
{
    const auto option = std::find_if(options_.begin(), options_.end(),
                                     [&](const Option& entry) { return entry.name == name; });
    return option == options_.end() ? nullptr : &*option;
}

const CommandLine::Option* CommandLine::findShort(char name) const
{
    const auto option = std::find_if(options_.begin(), options_.end(),
                                     [&](const Option& entry) { return entry.shortName == name; });
    return option == options_.end() ? nullptr : &*option;
}

bool CommandLine::Parse(int argc, char* argv[])
{
    std::vector<std::string> unknown;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            arguments_.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument[1] != '-') {
            // One-letter flags, possibly several together.
            for (const char letter : argument.substr(1)) {
                if (const Option* option = findShort(letter); option && option->valueName.empty())
                    values_[option->name];
                else
                    unknown.push_back(std::string(1, letter));
            }
            continue;
        }
        const std::string_view body = argument.substr(2);
        const std::size_t equals = body.find('=');
        const std::string_view name = body.substr(0, equals);
        const Option* option = find(name);
        if (!option) {
            unknown.emplace_back(name);
            continue;
        }
        if (option->valueName.empty()) {
            if (equals != std::string_view::npos) {
                error_ = "Unexpected value after " + quoted(argument.substr(0, 2 + equals)) + ".";
                return false;
            }
            values_[option->name];
        } else if (equals != std::string_view::npos) {
            values_[option->name] = std::string(body.substr(equals + 1));
        } else if (i + 1 < argc) {
            values_[option->name] = argv[++i];
        } else {
            error_ = "Missing value after " + quoted(argument) + ".";
            return false;
        }
    }
    if (unknown.size() == 1)
        error_ = "Unknown option " + quoted(unknown.front()) + ".";
    else if (!unknown.empty())
        error_ = "Unknown options: " + joined(unknown) + ".";
    return unknown.empty();
}

std::string CommandLine::Value(std::string_view name) const
{
    const auto value = values_.find(std::string(name));
    return value == values_.end() ? std::string() : value->second;
}

std::string CommandLine::Help(std::string_view program, std::string_view description) const
{
    std::vector<std::string> names;
    std::size_t nameWidth = 0;
    for (const Option& option : options_) {
        std::string text = option.shortName ? std::string("-") + option.shortName + ", " : "";
        text += "--" + option.name;
        if (!option.valueName.empty())
            text += " <" + option.valueName + ">";
        nameWidth = std::max(nameWidth, text.size());
        names.push_back(std::move(text));
    }
    const std::size_t indent = 2 + nameWidth + 2;
    std::string help = "Usage: " + std::string(program) + " [options]\n" +
                       std::string(description) + "\n\nOptions:\n";
    for (std::size_t i = 0; i < options_.size(); ++i) {
        std::string line = "  " + names[i];
        for (const std::string& text : wrapped(options_[i].help, kLineWidth - indent)) {
            line.resize(indent, ' ');
            help += line + text + "\n";
            line.clear();
        }
    }
    return help;
}

} // namespace podsim
