#!/usr/bin/env bash
# The Win32 terminal under Wine on a line paced at 115200 baud, beside the Qt terminal on the same
# stream, in one run:
#   bench/win32/bench-terminal-paced.sh [windows build folder] [Linux build folder] [KiB]
# (defaults build-windows, build, 90). For 8-bit ASCII and 8-bit hex it runs
# bench_win32_terminal.exe --paced on a COM port of a Wine prefix of its own, behind which a
# device process writes the same crlf lines as bench_terminal's paced flood (115 bytes every
# 10 ms), and then the Linux build's bench_terminal for the Qt terminal's figure. It prints the
# window's own CPU and its wineserver's, as shares of one core, hidden (the link and the session
# alone: the floor under the drawing) and shown, and the goal: the shown window's and its
# wineserver's together at most 3 x the Qt terminal's, with ok or MISSED. Exit status 1 when a
# goal is missed. The display is Wine's null driver, or the X server in DISPLAY when one is set.
#   bench/win32/bench-terminal-paced.sh --screenshot FILE.bmp [windows build folder]
# instead saves how the window looks with a few lines in each format (run it under xvfb-run, so
# that Wine draws on an X server's screen).
set -euo pipefail
cd "$(dirname "$0")/../.."
screenshot=""
if [[ "${1:-}" == --screenshot ]]; then
    screenshot="$(realpath -m "$2")"
    shift 2
fi
windows_build="$(realpath "${1:-build-windows}")"
linux_build="$(realpath "${2:-build}")"
kib="${3:-90}"
exe="$windows_build/bench/win32/bench_win32_terminal.exe"
qt_bench="$linux_build/bench/terminal/bench_terminal"
[[ -z "$screenshot" ]] || qt_bench="$exe"
for program in "$exe" "$qt_bench"; do
    if [[ ! -x "$program" && ! -f "$program" ]]; then
        echo "bench-terminal-paced: $program is not built" >&2
        exit 2
    fi
done
# A Wine prefix of the benchmark's own. Windows need a display driver: the X server in DISPLAY
# when there is one (xvfb-run gives one), else Wine's null driver, as the window tests have it.
wine_bin="$(command -v wine64 || echo /usr/lib/wine/wine64)"
[[ -x "$wine_bin" ]] || wine_bin="$(command -v wine)"
wine_server="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
export VANDREL_WINE="$wine_bin"
WINEPREFIX="$(mktemp -d "${TMPDIR:-/tmp}/vandrel-bench-wine.XXXXXX")"
export WINEPREFIX WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
export DISPLAY="${DISPLAY:-}"
stop_prefix()
{
    "$wine_server" -k >/dev/null 2>&1 || true
    "$wine_server" -w >/dev/null 2>&1 || true
    rm -rf -- "$WINEPREFIX"
}
trap stop_prefix EXIT
"$wine_server" -p </dev/null >/dev/null 2>&1
"$wine_bin" wineboot --init </dev/null >/dev/null 2>&1
driver="X11 ($DISPLAY)"
if [[ -z "$DISPLAY" ]]; then
    driver=null
    "$wine_bin" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
fi
# The desktop chose its driver when it started: start it again with the one chosen.
"$wine_server" -k >/dev/null 2>&1 || true
"$wine_server" -w >/dev/null 2>&1 || true
"$wine_server" -p </dev/null >/dev/null 2>&1
"$wine_bin" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true

if [[ -n "$screenshot" ]]; then
    "$VANDREL_WINE" "$exe" --screenshot "Z:${screenshot//\//\\}"
    exit
fi

# The prefix's own wineserver: the one whose environment names this prefix.
server_pid=""
for pid in $(pgrep -x 'wineserver(64)?' || true); do
    if { tr "\0" "\n" <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
        server_pid=$pid
    fi
done
if [[ -z "$server_pid" ]]; then
    echo "bench-terminal-paced: the prefix's wineserver was not found; its CPU is not counted" >&2
fi

# One device on a pseudo-terminal, mapped as COM port 40 of the prefix. It answers the first CR
# it reads with 4 KiB at once, the second with KiB KiB paced at 11,520 bytes a second.
run_win32()
{
    local format="$1" shown="$2" device pty figures
    exec 3< <(exec /usr/bin/python3 -u -c '
import os, select, sys, time, tty
master, slave = os.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
size = int(sys.argv[1]) * 1024
lines = []
number = 0
while sum(map(len, lines)) < size:
    lines.append(b"%07u The quick brown fox jumps over the lazy dog \r\n" % number)
    number += 1
payload = b"".join(lines)[:size]
warm = b"".join(lines)[:4096]
def send(data):
    while data:
        data = data[os.write(master, data):]
crs = 0
while crs < 2:
    select.select([master], [], [])
    got = os.read(master, 256)
    for _ in range(got.count(b"\r")):
        crs += 1
        if crs == 1:
            send(warm)
        elif crs == 2:
            rate, block = 11520, 115
            begin = time.monotonic()
            for at in range(0, len(payload), block):
                send(payload[at:at + block])
                due = begin + min(at + block, len(payload)) / rate
                pause = due - time.monotonic()
                if pause > 0:
                    time.sleep(pause)
while True:
    got = os.read(master, 256)
' "$kib" </dev/null)
    device=$!
    read -r pty <&3
    ln -sf "$pty" "$WINEPREFIX/dosdevices/com40"
    figures="$("$VANDREL_WINE" "$exe" --paced 40 "$format" "$kib" "$shown" ${server_pid:+"$server_pid"} | tr -d "\r" |
        grep '^figures' || true)"
    kill "$device" 2>/dev/null || true
    wait "$device" 2>/dev/null || true
    exec 3<&-
    rm -f "$WINEPREFIX/dosdevices/com40"
    echo "$figures"
}

run_qt()
{
    QT_QPA_PLATFORM=offscreen "$qt_bench" --format "$1" --kib "$kib" --rate 11520 --apart \
        --figures --no-probe | grep '^figures' || true
}

echo "crlf lines at 115200 baud (11520 bytes a second, $kib KiB), CPU as a share of one core;"
echo "Wine display driver: $driver; load: $(uptime)"
printf '%-12s %-7s %12s %13s %12s %8s\n' format window "Win32 own %" "wineserver %" "together %" "Qt %"
missed=0
verdicts=()
for format in 0 1; do
    name=$([[ $format == 0 ]] && echo "8-bit ASCII" || echo "8-bit hex")
    # The hidden window first: the link and the session alone, the floor under the drawing.
    read -r _ own server < <(run_win32 "$format" hidden) || true
    floor=$(awk -v a="${own:-0}" -v b="${server:-0}" 'BEGIN { printf "%.2f", a + b }')
    printf '%-12s %-7s %12s %13s %12s %8s\n' "$name" hidden "${own:--}" "${server:--}" "$floor" ""
    read -r _ own server < <(run_win32 "$format" shown) || true
    read -r _ qt _ < <(run_qt "$format") || true
    own="${own:-}" server="${server:-}" qt="${qt:-}"
    if [[ -z "$own" || -z "$qt" ]]; then
        printf '%-12s %-7s %12s %13s %12s %8s\n' "$name" shown "${own:--}" "${server:--}" - "${qt:--}"
        verdicts+=("  $name: no figure, not judged")
        continue
    fi
    if [[ -z "$server" || "$server" == -1* ]]; then
        total="-"
        verdicts+=("  $name: the wineserver's CPU could not be read, not judged")
    else
        total=$(awk -v a="$own" -v b="$server" 'BEGIN { printf "%.2f", a + b }')
        bound=$(awk -v q="$qt" 'BEGIN { printf "%.2f", 3 * q }')
        if awk -v t="$total" -v b="$bound" 'BEGIN { exit !(t <= b) }'; then
            verdict=ok
        else
            verdict=MISSED
            missed=1
        fi
        verdicts+=("  Win32 terminal paced CPU, $name (own + wineserver) $total % <= 3 x Qt $qt % = $bound %: $verdict")
        if awk -v f="$floor" -v b="$bound" 'BEGIN { exit !(f > b) }'; then
            verdicts+=("    (the hidden window, the link and the session without the drawing, takes $floor %: above the bound by itself)")
        fi
    fi
    printf '%-12s %-7s %12s %13s %12s %8s\n' "$name" shown "$own" "$server" "$total" "$qt"
done
echo "goals:"
printf '%s\n' "${verdicts[@]}"
exit "$missed"
