#!/usr/bin/env bash
# Runs a command with a Pod simulator on a pseudo-terminal of its own, mapped as a COM port of
# the Wine prefix (a link in its dosdevices folder, as Wine maps ports):
#   with-podsim.sh <vandrel-podsim> [simulator options...] -- <command...>
# The command finds the port's number in VANDREL_WIN32_POD_PORT. The simulator and the link go
# when the command ends.
set -euo pipefail
podsim="$1"
shift
options=()
while [[ $# -gt 0 && "$1" != -- ]]; do
    options+=("$1")
    shift
done
shift
if [[ -z "${WINEPREFIX:-}" || ! -d "$WINEPREFIX/dosdevices" ]]; then
    echo "with-podsim: no Wine prefix in WINEPREFIX" >&2
    exit 1
fi
exec 3< <(exec "$podsim" "${options[@]}")
sim=$!
# The simulator prints its device first.
read -r pty <&3
# shellcheck source=tests/win32/run-on-pty.sh
source "$(dirname "$0")/run-on-pty.sh"
run_on_pty with-podsim "$pty" "$sim" "$@"
