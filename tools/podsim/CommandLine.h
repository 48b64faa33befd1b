#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace podsim {

// The program's options in the usual GNU form: "--name value", "--name=value", flags alone,
// one-letter flags run together ("-hv"), "--" before arguments that begin with "-".
class CommandLine
{
public:
    struct Option
    {
        char shortName = 0; // 0: none
        std::string name;
        std::string valueName; // empty: a flag
        std::string help;
    };

    explicit CommandLine(std::vector<Option> options) : options_(std::move(options)) {}

    // False with ErrorText() set ("Unknown option 'x'.") when the arguments do not fit.
    bool Parse(int argc, char* argv[]);
    const std::string& ErrorText() const { return error_; }

    bool IsSet(std::string_view name) const { return values_.count(std::string(name)) > 0; }
    // The last value given to the option.
    std::string Value(std::string_view name) const;
    const std::vector<std::string>& Arguments() const { return arguments_; }

    // "Usage: PROGRAM [options]", the description as it stands, then every option with its
    // help wrapped beside it to 79 columns.
    std::string Help(std::string_view program, std::string_view description) const;

private:
    const Option* find(std::string_view name) const;
    const Option* findShort(char name) const;

    std::vector<Option> options_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> arguments_;
    std::string error_;
};

} // namespace podsim
