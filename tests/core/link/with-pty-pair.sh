#!/usr/bin/env bash
# Runs a command under Wine with two COM ports of the prefix joined as by a null-modem cable:
#   with-pty-pair.sh <command...>
# Two pseudo-terminals whose master sides a relay joins, each byte passed on as it comes, each
# slave mapped as a COM port (a link in the prefix's dosdevices folder, as Wine maps ports). The
# command finds the link's port in VANDREL_LINK_PORT and the far end's in VANDREL_LINK_FAR_PORT.
# The relay and the links go when the command ends.
set -euo pipefail
if [[ -z "${WINEPREFIX:-}" || ! -d "$WINEPREFIX/dosdevices" ]]; then
    echo "with-pty-pair: no Wine prefix in WINEPREFIX" >&2
    exit 1
fi
exec 3< <(exec /usr/bin/python3 -u -c '
import os, select, tty
ends = [os.openpty(), os.openpty()]
for master, slave in ends:
    tty.setraw(slave)
    print(os.ttyname(slave), flush=True)
# The slaves stay open here too, so that a port closed and opened again finds its line up.
other = {ends[0][0]: ends[1][0], ends[1][0]: ends[0][0]}
while True:
    ready, _, _ = select.select(list(other), [], [])
    for master in ready:
        try:
            data = os.read(master, 65536)
        except OSError:
            continue
        while data:
            data = data[os.write(other[master], data):]
' </dev/null)
relay=$!
read -r near <&3
read -r far <&3
ports=()
cleanup()
{
    local port
    for port in "${ports[@]}"; do rm -f "$WINEPREFIX/dosdevices/com$port"; done
    kill "$relay" 2>/dev/null || true
    wait "$relay" 2>/dev/null || true
}
trap cleanup EXIT
# Ports of this run's own: numbers no other run holds now.
for pty in "$near" "$far"; do
    for candidate in $(seq 40 99); do
        if ln -s "$pty" "$WINEPREFIX/dosdevices/com$candidate" 2>/dev/null; then
            ports+=("$candidate")
            break
        fi
    done
done
if [[ ${#ports[@]} -ne 2 ]]; then
    echo "with-pty-pair: no free COM ports in the prefix" >&2
    exit 1
fi
VANDREL_LINK_PORT=${ports[0]} VANDREL_LINK_FAR_PORT=${ports[1]} "$@"
