/*
 * Gives the program one current set of platform services, reached through a single shared pointer.
 * Until another set is installed, calls go to a built-in one that writes messages and the bell to
 * stderr, answers file dialogs with no path and passes file access to the text file helpers.
 */
#include "platform/SystemServices.h"

#include "common/ByteText.h"
#include "platform/TextFile.h"

#include <cstdio>

namespace vandrel {

namespace {

// The headless services are the ones in use until a front end installs its own.
PlatformServices*& current()
{
    static SystemServices headless;
    static PlatformServices* services = &headless;
    return services;
}

} // namespace

PlatformServices& Platform()
{
    return *current();
}

// Only the pointer is kept, so the object must outlive its time as the current one. Null changes
// nothing and just returns the services in use.
PlatformServices* InstallPlatform(PlatformServices* services)
{
    PlatformServices* previous = current();
    if (services != nullptr)
        current() = services;
    return previous;
}

SystemServices::SystemServices() = default;

void SystemServices::ShowMessage(const MessageBoxRequest& request)
{
    // Whole, NULs included, with control characters made visible; line breaks stay.
    std::string out =
        VisibleText(request.caption) + ": " + VisibleText(request.text, LineBreaks::Keep) + "\n";
    std::fwrite(out.data(), 1, out.size(), stderr);
}

std::optional<std::string> SystemServices::OpenFile(const OpenFileRequest&)
{
    return std::nullopt;
}

std::optional<std::string> SystemServices::SaveFile(const SaveFileRequest&)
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
    // The cast keeps the low 32 bits, so the count wraps to 0 after 4294967295; unsigned
    // differences stay right across that: 5 - 4294967290 gives 11.
    return static_cast<std::uint32_t>(MonotonicMs() - start_);
}

bool SystemServices::FileExists(const std::string& path)
{
    return IsExistingFile(path);
}

std::string SystemServices::LoadText(const std::string& path)
{
    return ReadTextFile(path);
}

} // namespace vandrel
