/*
 * Gives the terminal tests a session whose surroundings they control. The configuration variable
 * points into a temporary folder, where the port map is written, and the old value comes back at
 * the end. Message boxes are recorded in the view's log, which keeps their order relative to the
 * session's other calls.
 */
#include "TerminalSessionFixture.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace vandrel::test {

namespace {

void setConfigHome(const std::optional<std::string>& value)
{
#ifdef _WIN32
    // An empty value removes the variable.
    ::_putenv_s("XDG_CONFIG_HOME", value ? value->c_str() : "");
#else
    if (value)
        ::setenv("XDG_CONFIG_HOME", value->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
#endif
}

} // namespace

ScopedConfigHome::ScopedConfigHome(const std::string& folder)
{
    // The value is copied before the variable is changed, since the pointer from getenv may not
    // outlive that. If it was unset, previous_ stays empty and the destructor removes the variable
    // again.
    if (const char* old = std::getenv("XDG_CONFIG_HOME"))
        previous_ = old;
    setConfigHome(folder);
}

ScopedConfigHome::~ScopedConfigHome()
{
    setConfigHome(previous_);
}

TerminalSessionTest::TerminalSessionTest()
{
    session_.SetView(&view_);
    services_.onMessage = [this](const MessageBoxRequest& box) {
        view_.log.push_back("box " + box.caption);
    };
}

void TerminalSessionTest::MapPort(unsigned port, const std::string& device)
{
    // The file is rewritten from all the mappings so far, so mapping 7 after 5 keeps both, and
    // mapping 5 again replaces its device.
    ports_[port] = device;
    std::string map = "[ports]\n";
    for (const auto& [number, path] : ports_)
        map += std::to_string(number) + '=' + path + '\n';
    folder_.WriteFile("config/vandrel/devices.ini", map);
}

std::string TerminalSessionTest::AnswerSaveWithFile(const std::string& name)
{
    const std::string path = folder_.Folder("saved") + "/" + name;
    services_.saveAnswers.push_back(path);
    return path;
}

std::vector<ConnectFailureRow> ConnectFailureRows()
{
    const std::string noConnect = "Could not connect. Please check your Com port settings.";
    return {
        {"letters", "abc", "'abc' is not a valid integer value.", "Vandrel", MessageIcon::Error},
        {"empty", "", "'' is not a valid integer value.", "Vandrel", MessageIcon::Error},
        {"trailing blank", "5 ", "'5 ' is not a valid integer value.", "Vandrel",
         MessageIcon::Error},
        {"port 0", "0", noConnect, "Com Error", MessageIcon::None},
        // COM250: no such device, here nor under Wine.
        {"no device", "250", noConnect, "Com Error", MessageIcon::None},
    };
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream file(FileSystemPath(path), std::ios::binary);
    // The marker tells a file that was never written from one written empty.
    if (!file)
        return "<not written>";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

} // namespace vandrel::test
