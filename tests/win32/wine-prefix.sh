#!/usr/bin/env bash
# The Wine prefix the window tests run in, made and removed by ctest (a fixture):
#   wine-prefix.sh start <folder> <wine> <wineserver> [themed]
#   wine-prefix.sh stop <folder> <wineserver>
# Windows need a display driver. The prefixes of scripts/wine-env.sh offer none (no window may
# open there), so these tests have a prefix of their own whose graphics driver is Wine's null
# driver: real windows and controls, drawn nowhere, with no X server.
set -euo pipefail
# The steps' own output is thrown away; a step that fails still names itself.
trap 'echo "wine-prefix.sh: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
action="$1"
prefix="$2"
export WINEPREFIX="$prefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No menu entries on the Linux desktop for a shortcut a test makes, either.
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
export DISPLAY=

case "$action" in
start)
    wine="$3"
    server="$4"
    if [[ -d "$prefix" ]]; then
        "$server" -k >/dev/null 2>&1 || true
        "$server" -w >/dev/null 2>&1 || true
        rm -rf -- "$prefix"
    fi
    mkdir -p "$prefix"
    # As in wine-env.sh: a persistent server first, and nothing of it on the caller's output.
    "$server" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    if [[ "${5:-}" == themed ]]; then
        # Visual styles on, as Windows has them: the light theme wineboot installs (its one colour
        # scheme is "Blue").
        manager='HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager'
        for value in 'ThemeActive=1' 'ColorName=Blue' 'SizeName=NormalSize' \
            'DllName=C:\windows\resources\themes\light\light.msstyles'; do
            "$wine" reg add "$manager" /v "${value%%=*}" /d "${value#*=}" /f </dev/null >/dev/null 2>&1
        done
    fi
    # The desktop chose its driver when it started: start it again with the null one.
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w >/dev/null 2>&1 || true
    "$server" -p </dev/null >/dev/null 2>&1
    "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
    if [[ -n "${VANDREL_WINE_DPI:-}" ]]; then
        # The screen's density (LogPixels), which each program reads as it starts.
        "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD \
            /d "$VANDREL_WINE_DPI" /f </dev/null >/dev/null 2>&1
    fi
    ;;
stop)
    server="$3"
    "$server" -k >/dev/null 2>&1 || true
    "$server" -w >/dev/null 2>&1 || true
    rm -rf -- "$prefix"
    ;;
*)
    echo "usage: $0 start|stop <folder> ..." >&2
    exit 2
    ;;
esac
