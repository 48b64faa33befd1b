/*
 * Scans the lines once, carrying the current section name from one to the next; a setting whose
 * key never turns up there stays nullopt.
 */
#include "upload/BootstrapIni.h"

#include "common/ByteText.h"

namespace vandrel {

BootstrapSettings ParseBootstrapIni(const std::vector<std::string>& lines)
{
    BootstrapSettings settings;
    std::string section;
    for (const std::string& line : lines) {
        if (line.empty() || line.front() == ';')
            continue;
        // A blank after the "]" makes this test fail, so the previous section stays in force.
        if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
            section = UpperCased(line.substr(1, line.size() - 2));
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string::npos || section != "BOOTSTRAPPING")
            continue;
        const std::string key = UpperCased(line.substr(0, equals));
        // With "=" as the last character this is substr at size(), which is valid: "BootstrapVer="
        // sets an empty string, not nullopt.
        std::string value = line.substr(equals + 1);
        if (key == "BOOTSTRAPVER")
            settings.version = std::move(value);
        else if (key == "BOOTSTRAPPATH")
            settings.bootstrapPath = std::move(value);
        else if (key == "HIGHBOOTPATH")
            settings.highBootPath = std::move(value);
    }
    return settings;
}

} // namespace vandrel
