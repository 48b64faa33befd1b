#!/usr/bin/env bash
# Runs a command on a virtual X server of its own (Xvfb) and ends with the command's status:
#   with-virtual-x.sh COMMAND [ARGUMENT...]
#
# The server chooses a free display itself (-displayfd) and says which once it accepts
# connections. xvfb-run --auto-servernum guesses a free number from the lock files instead, so
# two runs that start at the same moment (test suites side by side) can guess the same one: the
# loser's server gives up, and its program then meets the winner's server, which refuses it.
set -uo pipefail

folder=$(mktemp -d "${TMPDIR:-/tmp}/vandrel-x.XXXXXX") || exit 1
server=
finish() {
    if [[ -n $server ]]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$folder"
}
trap finish EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# The server takes every cookie in its file, whatever display an entry names; the programs look
# for one under the display's own number, which is only known once the server is up.
export XAUTHORITY=$folder/Xauthority
cookie=$(mcookie)
: >"$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add :0 . "$cookie" || exit 1
mkfifo "$folder/display" || exit 1

Xvfb -displayfd 3 -auth "$XAUTHORITY" -nolisten tcp -screen 0 1280x1024x24 \
    3>"$folder/display" 2>"$folder/server.log" &
server=$!
if ! read -r number <"$folder/display" || [[ -z $number ]]; then
    echo "with-virtual-x.sh: the X server did not start:" >&2
    cat "$folder/server.log" >&2
    exit 1
fi
xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie" || exit 1

DISPLAY=:$number "$@"
exit $?
