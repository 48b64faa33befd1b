#include "platform/SystemServices.h"

#include "platform/TextFile.h"

#include <cstdio>

namespace vandrel {

SystemServices::SystemServices()
{
    clock_.start();
}

void SystemServices::ShowMessage(const MessageBoxRequest& request)
{
    std::fprintf(stderr, "%s: %s\n", request.caption.c_str(), request.text.c_str());
}

std::optional<std::string> SystemServices::OpenFile(const OpenFileRequest&)
{
    return std::nullopt;
}

void SystemServices::Beep()
{
    std::fputc('\a', stderr);
}

Colour SystemServices::ButtonFaceColour()
{
    return Rgb(240, 240, 240);
}

std::uint32_t SystemServices::TickCount()
{
    return static_cast<std::uint32_t>(clock_.elapsed());
}

bool SystemServices::FileExists(const std::string& path)
{
    return IsExistingFile(path);
}

std::vector<std::string> SystemServices::LoadTextLines(const std::string& path)
{
    return LoadTextFile(path);
}

} // namespace vandrel
