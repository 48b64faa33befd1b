/*
 * Joins whole-file reading to line splitting; a FileError passes through.
 */
#include "platform/TextFile.h"

#include "common/ByteText.h"

namespace vandrel {

std::vector<std::string> LoadTextFile(const std::string& path)
{
    return SplitTextLines(ReadTextFile(path));
}

} // namespace vandrel
