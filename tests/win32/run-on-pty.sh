# shellcheck shell=bash
# Sourced by with-podsim.sh and with-flood.sh:
#   run_on_pty <script name> <pseudo-terminal> <peer's pid> <command...>
# Maps the pseudo-terminal as a COM port of the Wine prefix (a link in its dosdevices folder, as
# Wine maps ports) and runs the command with the port's number in VANDREL_WIN32_POD_PORT. The
# link and the peer go when the command ends.
run_on_pty()
{
    local name="$1" pty="$2"
    peer="$3"
    shift 3
    # A port of this run's own: a number no other run holds now.
    port=""
    for candidate in $(seq 40 99); do
        if ln -s "$pty" "$WINEPREFIX/dosdevices/com$candidate" 2>/dev/null; then
            port=$candidate
            break
        fi
    done
    trap 'run_on_pty_cleanup' EXIT
    if [[ -z "$port" ]]; then
        echo "$name: no free COM port in the prefix" >&2
        exit 1
    fi
    VANDREL_WIN32_POD_PORT=$port "$@"
}

run_on_pty_cleanup()
{
    [[ -n "$port" ]] && rm -f "$WINEPREFIX/dosdevices/com$port"
    kill "$peer" 2>/dev/null || true
    wait "$peer" 2>/dev/null || true
}
