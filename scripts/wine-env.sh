# shellcheck shell=bash
# Sourced, not run: prepares a private Wine for running Windows test programs, then
#   source scripts/wine-env.sh && wine_env_start
#   ... wine program.exe / ctest ...
#   wine_env_stop
# A prefix of its own in a temporary folder keeps runs apart from each other and from the
# user's ~/.wine; nothing needs a display.
#
# Why the warm-up: a program that finds Wine's background services (services.exe, winedevice,
# explorer) not running starts them, and they keep its standard output open until they end,
# seconds after the program itself: ctest would wait about five seconds for every test. A
# persistent wineserver (-p) whose services a warm-up program has started, on /dev/null, lets
# each test pay only for itself.

wine_env_start()
{
    # The 64-bit loader itself, as the build's CMAKE_CROSSCOMPILING_EMULATOR: Debian's `wine`
    # wrapper would look for a 32-bit Wine first and complain that there is none.
    local wine_bin=""
    if command -v wine64 >/dev/null; then
        wine_bin="$(command -v wine64)"
    elif [[ -x /usr/lib/wine/wine64 ]]; then
        wine_bin=/usr/lib/wine/wine64
    elif command -v wine >/dev/null; then
        wine_bin="$(command -v wine)"
    fi
    if [[ -z "$wine_bin" ]]; then
        echo "wine-env: wine is not installed (scripts/build-windows.sh installs it)" >&2
        return 1
    fi
    export VANDREL_WINE="$wine_bin"
    WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/vandrel-wine.XXXXXX")"
    export WINEPREFIX
    export WINEARCH=win64
    # Silence Wine's own diagnostics, and never ask to install Mono or Gecko: nothing here uses
    # .NET or the HTML engine.
    export WINEDEBUG=-all
    export WINEDLLOVERRIDES="mscoree,mshtml="
    # No window may ever open, so no display is offered.
    export DISPLAY=

    local server
    server="$(command -v wineserver || true)"
    if [[ -z "$server" && -x /usr/lib/wine/wineserver ]]; then
        server=/usr/lib/wine/wineserver
    fi
    export VANDREL_WINESERVER="$server"

    # The persistent server first, so that wineboot and everything after it use that one: a
    # second server for a prefix refuses to start. Neither it nor the services it starts may
    # hold the caller's output open: a `| tee`, or ctest reading a test's output, would wait
    # for them to end.
    if ! "$server" -p </dev/null >/dev/null 2>&1; then
        echo "wine-env: wineserver did not start for $WINEPREFIX" >&2
        return 1
    fi
    # wineboot creates the prefix: 13-19 s, about 700 MB.
    if ! "$wine_bin" wineboot --init </dev/null >/dev/null 2>&1; then
        echo "wine-env: wineboot failed in $WINEPREFIX" >&2
        return 1
    fi
    # One small program through the whole start-up path: once it has run, the services are up,
    # and no test program starts them (on its own output pipe) and waits for them to end.
    "$wine_bin" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
}

wine_env_stop()
{
    if [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]]; then
        if [[ -n "${VANDREL_WINESERVER:-}" ]]; then
            "$VANDREL_WINESERVER" -k >/dev/null 2>&1 || true
            # -k only asks; the prefix can go once the server has really ended.
            "$VANDREL_WINESERVER" -w >/dev/null 2>&1 || true
        fi
        rm -rf -- "$WINEPREFIX"
    fi
    unset WINEPREFIX
}
