// bench_startup: how long the program takes from its process's start until its main window is
// on the screen, against the least a program of the same toolkit needs for a window:
//
//   bench_startup [--runs N] [--qt VANDREL] [--windows VANDREL_EXE] [--only-windows]
//                 [--screenshots DIR]
//
// - the Qt program (vandrel, the one built here unless --qt names another) against
//   minimal_qt_window, a Qt 6 Widgets program built here with the same Qt, both on Qt's xcb
//   platform;
// - with --windows, vandrel.exe under Wine against bare_win32_window.exe, a Win32 program built
//   here with the same mingw-w64, both in one warm prefix of the benchmark's own; vandrel.exe
//   stripped first, as the package ships it.
//
// Each also against a floor: the main window's form and nothing else (minimal_qt_window
// --form, the form made by FormWidgets; bare_win32_controls.exe, the form's controls of the
// system's classes with the common controls 6). No program showing those controls starts
// faster, so a goal below the floor cannot be met by this program's own work; the figures say
// how far above the floor it is.
//
// Every program runs on an X server of the benchmark's own (Xvfb, started here, no window
// manager), and the figures are taken from the X server's side, the same way for all of them:
// the time from just before the process is started until the server reports its top-level
// window mapped (MapNotify of a window whose _NET_WM_PID is the process), and until the first
// drawing into that window (the DAMAGE extension's first report for it: both toolkits draw a
// whole frame in one flush, so this is the first frame the user sees). Qt's offscreen platform
// would be no honest measure: it maps nothing, and it skips what a real start-up pays for, the
// X connection, the keyboard map, the screens and the fonts the platform asks for. No port is
// given and the configuration folders are empty (no devices.ini): a start-up needs no device.
//
// The programs take turns run by run, so that a busy moment of the machine falls on both
// alike; the figures are the medians of N runs each (default 11), after one run of each that is
// not counted (it warms the file cache and, under Wine, the prefix). Each window is then closed
// as a window manager closes it (WM_DELETE_WINDOW) and the next run waits for the process to
// end. With --screenshots, the uncounted run of each program waits a second once its window is
// drawn and saves what it shows in DIR (vandrel-qt.ppm, minimal-qt.ppm, vandrel-exe.ppm,
// bare-win32.ppm), to see that a faster start-up shows the same window. VANDREL_WINE names the Wine
// loader (scripts/wine-env.sh sets it); without it wine64 or /usr/lib/wine/wine64 is used.

#include "session/MainForm.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kQtGoal = 1.3;
constexpr double kWindowsGoal = 1.5;
// Longer than any start-up here by far; a program that shows no window by then has failed.
constexpr int kRunLimitMs = 30000;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double loadAverage()
{
    std::ifstream loadavg("/proc/loadavg");
    double load = 0;
    loadavg >> load;
    return load;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// --- processes ------------------------------------------------------------------------------

// Starts `argv` with `environment` added to (or replacing in) this process's own, output to
// /dev/null; -1 when it could not start.
pid_t spawn(const std::vector<std::string>& argv,
            const std::map<std::string, std::string>& environment,
            const std::set<std::string>& unset = {})
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (environment.count(name) == 0 && unset.count(name) == 0)
            entries.push_back(text);
    }
    for (const auto& [name, value] : environment)
        entries.push_back(name + "=" + value);
    std::vector<char*> env;
    for (std::string& entry : entries)
        env.push_back(entry.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg;
    for (std::string& a : args)
        arg.push_back(a.data());
    arg.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        if (std::getenv("BENCH_STARTUP_VERBOSE") == nullptr)
            ::dup2(null, 2);
        ::execve(arg[0], arg.data(), env.data());
        ::_exit(127);
    }
    return child;
}

// Waits up to `limitMs` for `child` to end; kills it after that. True when it ended by itself.
bool reap(pid_t child, int limitMs)
{
    const auto start = Clock::now();
    while (msSince(start) < limitMs) {
        int status = 0;
        const pid_t got = ::waitpid(child, &status, WNOHANG);
        if (got == child || (got < 0 && errno == ECHILD))
            return true;
        ::usleep(2000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return false;
}

// Runs `argv` to its end; true when it exited with status 0.
bool runToEnd(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& environment)
{
    const pid_t child = spawn(argv, environment);
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// --- the X server and what it reports -------------------------------------------------------

// The DAMAGE extension, spoken through xcb's generic request interface (its generated header is
// not part of libxcb's development package).
xcb_extension_t damageExtension = {"DAMAGE", 0};

class Display
{
public:
    // Starts Xvfb on a free display number and connects to it.
    bool Start()
    {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return false;
        server_ = ::fork();
        if (server_ == 0) {
            ::close(pipeFds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string fd = std::to_string(pipeFds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        std::string number;
        char c = 0;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipeFds[0]);
        if (number.empty())
            return false;
        name_ = ":" + number;
        connection_ = xcb_connect(name_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_) != 0)
            return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const xcb_query_extension_reply_t* damage =
            xcb_get_extension_data(connection_, &damageExtension);
        if (damage == nullptr || damage->present == 0)
            return false;
        damageEvent_ = damage->first_event;
        // The server answers DAMAGE requests only from a client that has told its version.
        struct
        {
            uint8_t major;
            uint8_t minor;
            uint16_t length;
            uint32_t clientMajor;
            uint32_t clientMinor;
        } query{0, 0, 0, 1, 1};
        static const xcb_protocol_request_t queryRequest = {2, &damageExtension, 0, 0};
        if (!send(&query, sizeof query, queryRequest, true))
            return false;
        const uint32_t value = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &value);
        pidAtom_ = atom("_NET_WM_PID");
        protocolsAtom_ = atom("WM_PROTOCOLS");
        deleteAtom_ = atom("WM_DELETE_WINDOW");
        xcb_flush(connection_);
        return true;
    }

    ~Display()
    {
        if (connection_ != nullptr)
            xcb_disconnect(connection_);
        if (server_ > 0) {
            ::kill(server_, SIGTERM);
            ::waitpid(server_, nullptr, 0);
        }
    }

    const std::string& Name() const { return name_; }

    struct Times
    {
        double mappedMs = 0;
        double paintedMs = 0;
    };

    // Starts the program and waits for its window to be mapped and drawn into; then closes the
    // window and waits for the program to end. Nothing when it showed no window in time.
    std::optional<Times> Measure(const std::vector<std::string>& argv,
                                 const std::map<std::string, std::string>& environment,
                                 const std::string& screenshot = {})
    {
        const auto start = Clock::now();
        const pid_t child = spawn(argv, environment, {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
        if (child <= 0)
            return std::nullopt;
        std::optional<Times> times;
        xcb_window_t window = XCB_NONE;
        Times seen;
        std::set<xcb_window_t> mapped;
        while (!times && msSince(start) < kRunLimitMs) {
            xcb_generic_event_t* event = xcb_poll_for_event(connection_);
            if (event == nullptr) {
                if (xcb_connection_has_error(connection_) != 0)
                    break;
                int status = 0;
                if (::waitpid(child, &status, WNOHANG) == child)
                    return std::nullopt; // it ended without a window
                pollfd input{xcb_get_file_descriptor(connection_), POLLIN, 0};
                ::poll(&input, 1, 50);
                continue;
            }
            const double at = msSince(start);
            const uint8_t type = event->response_type & 0x7f;
            if (type == XCB_CREATE_NOTIFY) {
                // Watched from its creation, before anything can be drawn into it.
                const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
                if (created->parent == root_ && created->override_redirect == 0)
                    watchDamage(created->window);
            } else if (type == XCB_MAP_NOTIFY && window == XCB_NONE) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
                if (map->override_redirect == 0 && windowPid(map->window) == child) {
                    window = map->window;
                    seen.mappedMs = at;
                }
            } else if (type == damageEvent_ && window != XCB_NONE) {
                // drawable at offset 4: response_type, level, sequence, then the drawable.
                uint32_t drawable = 0;
                std::memcpy(&drawable, reinterpret_cast<const char*>(event) + 4, 4);
                if (drawable == window) {
                    seen.paintedMs = at;
                    times = seen;
                }
            }
            std::free(event);
        }
        if (times && !screenshot.empty()) {
            // Once it has settled: what the user sees of it.
            ::usleep(1000 * 1000);
            writeScreenshot(window, screenshot);
        }
        if (window != XCB_NONE)
            closeWindow(window);
        else
            ::kill(child, SIGTERM);
        if (!reap(child, 10000))
            std::fprintf(stderr, "%s did not end when its window was closed; killed\n",
                         argv.back().c_str());
        return times;
    }

private:
    // The window as the screen shows it, as a binary PPM file.
    void writeScreenshot(xcb_window_t window, const std::string& path)
    {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr);
        if (geometry == nullptr)
            return;
        xcb_get_image_reply_t* image =
            xcb_get_image_reply(connection_,
                                xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                                              geometry->width, geometry->height, ~0u),
                                nullptr);
        if (image != nullptr && image->depth == 24) {
            // 32 bits a pixel, blue, green, red, unused.
            const uint8_t* pixels = xcb_get_image_data(image);
            std::ofstream file(path, std::ios::binary);
            file << "P6\n" << geometry->width << " " << geometry->height << "\n255\n";
            for (int i = 0; i < geometry->width * geometry->height; ++i) {
                const char rgb[3] = {static_cast<char>(pixels[4 * i + 2]),
                                     static_cast<char>(pixels[4 * i + 1]),
                                     static_cast<char>(pixels[4 * i])};
                file.write(rgb, 3);
            }
        }
        std::free(image);
        std::free(geometry);
    }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection_, xcb_intern_atom(connection_, 0, std::strlen(name), name), nullptr);
        const xcb_atom_t result = reply != nullptr ? reply->atom : XCB_NONE;
        std::free(reply);
        return result;
    }

    bool send(void* request, std::size_t size, const xcb_protocol_request_t& info, bool reply)
    {
        iovec parts[4];
        parts[2].iov_base = request;
        parts[2].iov_len = size;
        parts[3].iov_base = nullptr;
        parts[3].iov_len = -size & 3;
        const unsigned sequence =
            xcb_send_request(connection_, reply ? XCB_REQUEST_CHECKED : 0, parts + 2, &info);
        if (!reply)
            return true;
        xcb_generic_error_t* error = nullptr;
        void* answer = xcb_wait_for_reply(connection_, sequence, &error);
        const bool ok = answer != nullptr && error == nullptr;
        std::free(answer);
        std::free(error);
        return ok;
    }

    // One report when the window's damage first becomes non-empty: its first drawing.
    void watchDamage(xcb_window_t window)
    {
        struct
        {
            uint8_t major;
            uint8_t minor;
            uint16_t length;
            uint32_t damage;
            uint32_t drawable;
            uint8_t level;
            uint8_t pad[3];
        } create{0, 0, 0, xcb_generate_id(connection_), window, 3 /* NonEmpty */, {}};
        static const xcb_protocol_request_t createRequest = {2, &damageExtension, 1, 1};
        send(&create, sizeof create, createRequest, false);
        xcb_flush(connection_);
    }

    pid_t windowPid(xcb_window_t window)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            connection_,
            xcb_get_property(connection_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (reply != nullptr && xcb_get_property_value_length(reply) == 4)
            pid = static_cast<pid_t>(*static_cast<uint32_t*>(xcb_get_property_value(reply)));
        std::free(reply);
        return pid;
    }

    void closeWindow(xcb_window_t window)
    {
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = protocolsAtom_;
        message.data.data32[0] = deleteAtom_;
        message.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(connection_);
    }

    pid_t server_ = -1;
    std::string name_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    uint8_t damageEvent_ = 0;
    xcb_atom_t pidAtom_ = XCB_NONE;
    xcb_atom_t protocolsAtom_ = XCB_NONE;
    xcb_atom_t deleteAtom_ = XCB_NONE;
};

// --- the pairs ------------------------------------------------------------------------------

struct Program
{
    std::string label;
    std::string file; // the name of its screenshot
    std::vector<std::string> argv;
};

// Runs the programs in turns, one uncounted warm-up each, then `runs` counted; the medians in
// the programs' order, nothing when any run failed to show its window.
std::optional<std::vector<Display::Times>>
measureAll(Display& display, const std::vector<Program>& programs,
           const std::map<std::string, std::string>& environment, int runs,
           const std::string& screenshots)
{
    std::vector<std::vector<double>> mapped(programs.size());
    std::vector<std::vector<double>> painted(programs.size());
    for (int run = -1; run < runs; ++run) {
        for (std::size_t which = 0; which < programs.size(); ++which) {
            const Program& p = programs[which];
            // The uncounted run waits to take the picture.
            const std::string picture = run < 0 && !screenshots.empty()
                                            ? screenshots + "/" + p.file + ".ppm"
                                            : std::string();
            const std::optional<Display::Times> times =
                display.Measure(p.argv, environment, picture);
            if (!times) {
                std::printf("%s showed no window: not measured\n", p.label.c_str());
                return std::nullopt;
            }
            if (std::getenv("BENCH_STARTUP_VERBOSE") != nullptr)
                std::fprintf(stderr, "%s: mapped %.1f ms, painted %.1f ms%s\n", p.label.c_str(),
                             times->mappedMs, times->paintedMs, run < 0 ? " (not counted)" : "");
            if (run >= 0) {
                mapped[which].push_back(times->mappedMs);
                painted[which].push_back(times->paintedMs);
            }
        }
    }
    std::vector<Display::Times> medians;
    for (std::size_t which = 0; which < programs.size(); ++which)
        medians.push_back({median(mapped[which]), median(painted[which])});
    return medians;
}

// The program against its peer with the goal, and against the floor: the same window's
// controls made by the least code, which no program showing them can beat.
void printFigures(const std::vector<Program>& programs, const std::vector<Display::Times>& times,
                  double goal)
{
    for (std::size_t i = 0; i < programs.size(); ++i)
        std::printf("  %-44s mapped %7.1f ms, first painted %7.1f ms\n", programs[i].label.c_str(),
                    times[i].mappedMs, times[i].paintedMs);
    const auto ratio = [&times](std::size_t a, std::size_t b, bool painted) {
        return painted ? times[a].paintedMs / times[b].paintedMs
                       : times[a].mappedMs / times[b].mappedMs;
    };
    std::printf("  %s against %s: mapped %.2f x (goal <= %.1f x) %s; first painted %.2f x "
                "(goal <= %.1f x) %s\n",
                programs[0].label.c_str(), programs[1].label.c_str(), ratio(0, 1, false), goal,
                ratio(0, 1, false) <= goal ? "ok" : "MISSED", ratio(0, 1, true), goal,
                ratio(0, 1, true) <= goal ? "ok" : "MISSED");
    std::printf("  the floor (%s) is %.2f x %s mapped, %.2f x first painted; %s is %.2f x the "
                "floor mapped, %.2f x first painted\n",
                programs[2].label.c_str(), ratio(2, 1, false), programs[1].label.c_str(),
                ratio(2, 1, true), programs[0].label.c_str(), ratio(0, 2, false),
                ratio(0, 2, true));
    std::fflush(stdout);
}

// The form's controls for bare_win32_controls.exe: "KIND,LEFT,TOP,WIDTH,HEIGHT" each, in the
// window's client area (a control's rectangle is in its parent's), at 96 dpi.
std::vector<std::string> controlArguments(const vandrel::Form& form)
{
    std::vector<std::string> arguments;
    for (const vandrel::FormControl& control : form.controls) {
        int x = control.rect.x;
        int y = control.rect.y;
        for (const vandrel::FormControl* parent = form.Find(control.parent); parent != nullptr;
             parent = form.Find(parent->parent)) {
            x += parent->rect.x;
            y += parent->rect.y;
        }
        arguments.push_back(std::to_string(static_cast<int>(control.kind)) + "," +
                            std::to_string(x) + "," + std::to_string(y) + "," +
                            std::to_string(control.rect.width) + "," +
                            std::to_string(control.rect.height));
    }
    return arguments;
}

std::string wineLoader()
{
    if (const char* wine = std::getenv("VANDREL_WINE"); wine != nullptr && *wine != '\0')
        return wine;
    for (const char* candidate : {"/usr/bin/wine64", "/usr/lib/wine/wine64", "/usr/bin/wine"}) {
        if (::access(candidate, X_OK) == 0)
            return candidate;
    }
    return {};
}

std::string wineServer(const std::string& loader)
{
    const std::filesystem::path beside = std::filesystem::path(loader).parent_path() / "wineserver";
    for (const std::string& candidate : {beside.string(), std::string("/usr/bin/wineserver"),
                                         std::string("/usr/lib/wine/wineserver")}) {
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

} // namespace

int main(int argc, char* argv[])
{
    int runs = 11;
    std::string windowsProgram;
    std::string screenshots;
    std::string qtProgram = VANDREL_PROGRAM;
    bool qt = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
            runs = std::atoi(argv[++i]);
        } else if (arg == "--windows" && i + 1 < argc) {
            windowsProgram = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--screenshots" && i + 1 < argc) {
            screenshots = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--qt" && i + 1 < argc) {
            qtProgram = std::filesystem::absolute(argv[++i]).string();
        } else if (arg == "--only-windows") {
            qt = false;
        } else {
            std::fprintf(stderr,
                         "usage: bench_startup [--runs N] [--qt VANDREL] [--windows VANDREL_EXE] "
                         "[--only-windows] [--screenshots DIR]\n");
            return 2;
        }
    }
    if (!qt && windowsProgram.empty()) {
        std::fprintf(stderr, "--only-windows needs --windows VANDREL_EXE\n");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);

    Display display;
    if (!display.Start()) {
        std::printf("no X server of the benchmark's own (Xvfb with DAMAGE): not measured\n");
        return 1;
    }
    char folder[] = "/tmp/bench_startup.XXXXXX";
    if (::mkdtemp(folder) == nullptr)
        return 1;
    const std::filesystem::path scratch = folder;
    const vandrel::Form& form = vandrel::MainForm();
    const std::string width = std::to_string(form.width);
    const std::string height = std::to_string(form.height);
    std::printf("start-up to the main window, %d runs each (medians), on Xvfb %s; load %.2f\n",
                runs, display.Name().c_str(), loadAverage());
    int status = 0;

    if (qt) {
        // An empty configuration: no devices.ini, no port mapped.
        std::filesystem::create_directories(scratch / "config");
        const std::map<std::string, std::string> environment = {
            {"DISPLAY", display.Name()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"XDG_CONFIG_HOME", (scratch / "config").string()},
        };
        const Program program{"vandrel (Qt, xcb)", "vandrel-qt", {qtProgram}};
        const Program peer{
            "minimal Qt 6 window", "minimal-qt", {MINIMAL_QT_PROGRAM, width, height}};
        const Program floor{
            "the form's widgets alone, minimal Qt", "form-qt", {MINIMAL_QT_PROGRAM, "--form"}};
        std::printf("Qt:\n");
        const std::vector<Program> programs = {program, peer, floor};
        if (const auto medians = measureAll(display, programs, environment, runs, screenshots))
            printFigures(programs, *medians, kQtGoal);
        else
            status = 1;
    }

    if (!windowsProgram.empty()) {
        const std::string loader = wineLoader();
        const std::string server = wineServer(loader);
        const std::string bare = BARE_WIN32_PROGRAM;
        if (loader.empty() || server.empty() || bare.empty() || ::access(bare.c_str(), R_OK) != 0) {
            std::printf("Windows: no Wine, or no bare_win32_window.exe (mingw-w64): not "
                        "measured\n");
            status = 1;
        } else {
            // A prefix of the benchmark's own, started on this display: Wine's desktop process
            // picks the display driver once, so a prefix warmed without a display would serve
            // every later program without one.
            const std::map<std::string, std::string> environment = {
                {"DISPLAY", display.Name()},
                {"WINEPREFIX", (scratch / "wine").string()},
                {"WINEARCH", "win64"},
                {"WINEDEBUG", "-all"},
                {"WINEDLLOVERRIDES", "mscoree,mshtml="},
            };
            std::printf("Windows (Wine, warm prefix; making it, about 20 s):\n");
            std::fflush(stdout);
            std::filesystem::create_directories(scratch / "wine");
            const bool warm = runToEnd({server, "-p"}, environment) &&
                              runToEnd({loader, "wineboot", "--init"}, environment);
            if (!warm) {
                std::printf("  the prefix could not be made: not measured\n");
                status = 1;
            } else {
                // Stripped, as the package ships it.
                const std::string shipped = (scratch / "vandrel.exe").string();
                if (!runToEnd({"/usr/bin/x86_64-w64-mingw32-strip", "-o", shipped, windowsProgram},
                              {}))
                    std::filesystem::copy_file(windowsProgram, shipped);
                const Program program{"vandrel.exe (Wine)", "vandrel-exe", {loader, shipped}};
                const Program peer{
                    "bare Win32 window (Wine)", "bare-win32", {loader, bare, width, height}};
                Program floor{"the form's controls alone, bare (Wine)",
                              "form-win32",
                              {loader, BARE_WIN32_CONTROLS_PROGRAM, width, height}};
                for (const std::string& argument : controlArguments(form))
                    floor.argv.push_back(argument);
                const std::vector<Program> programs = {program, peer, floor};
                if (const auto medians =
                        measureAll(display, programs, environment, runs, screenshots))
                    printFigures(programs, *medians, kWindowsGoal);
                else
                    status = 1;
            }
            runToEnd({server, "-k"}, environment);
            runToEnd({server, "-w"}, environment);
        }
    }
    std::printf("load %.2f\n", loadAverage());
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
    return status;
}
