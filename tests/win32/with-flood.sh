#!/usr/bin/env bash
# Runs a command with a flood on a pseudo-terminal of its own, mapped as a COM port of the Wine
# prefix as with-podsim.sh maps the simulator's:
#   with-flood.sh <lines> -- <command...>
# The other end writes <lines> numbered lines of 64 bytes ("00000000 xxx...\r") as fast as the
# port is read, then "END\r", and holds the line open until the command ends. The command finds
# the port's number in VANDREL_WIN32_POD_PORT.
set -euo pipefail
lines="$1"
shift 2
if [[ -z "${WINEPREFIX:-}" || ! -d "$WINEPREFIX/dosdevices" ]]; then
    echo "with-flood: no Wine prefix in WINEPREFIX" >&2
    exit 1
fi
exec 3< <(exec /usr/bin/python3 -u -c '
import os, sys, time, tty
master, slave = os.openpty()
tty.setraw(slave)
print(os.ttyname(slave), flush=True)
def send(data):
    while data:
        data = data[os.write(master, data):]
body = b"x" * 54 + b"\r"
for number in range(int(sys.argv[1])):
    send(b"%08d " % number + body)
send(b"END\r")
while True:
    time.sleep(3600)
' "$lines" </dev/null)
flood=$!
read -r pty <&3
# shellcheck source=tests/win32/run-on-pty.sh
source "$(dirname "$0")/run-on-pty.sh"
run_on_pty with-flood "$pty" "$flood" "$@"
