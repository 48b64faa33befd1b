#!/usr/bin/env bash
# vandrel-podsim.exe serves the Pod over TCP under Wine, and vandrel-upload.exe uploads a small
# file to it through tcp://, as a Windows user tries the program without a Pod:
#   listen-under-wine.sh <wine> <vandrel-podsim.exe> <vandrel-upload.exe>
# In the Wine prefix that the Windows stage prepares (scripts/wine-env.sh).
set -euo pipefail
wine=$1
podsim=$2
upload=$3
work=$(mktemp -d)
sim=""
cleanup()
{
    if [[ -n $sim ]]; then
        kill "$sim" 2>/dev/null || true
        wait "$sim" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Data bytes 12 34 56 and 78, in two records: a data sum of 0114.
printf ':0300000012345661\r\n:010003007884\r\n:00000001FF\r\n' >"$work/small.hex"

exec 3< <(exec "$wine" "$podsim" --listen 127.0.0.1:0 --program-mode --pod-version 30 \
    --burn-dots 3 --verbose 2>"$work/told")
sim=$!
IFS= read -r -t 60 address <&3 || {
    echo "FAIL: the simulator printed no address" >&2
    cat "$work/told" >&2
    exit 1
}
address=${address%$'\r'}
if [[ ! $address =~ ^tcp://127\.0\.0\.1:[1-9][0-9]*$ ]]; then
    echo "FAIL: the simulator printed \"$address\", not tcp://127.0.0.1:PORT" >&2
    exit 1
fi

status=0
"$wine" "$upload" -q -p "$address" "Z:${work//\//\\}\\small.hex" >"$work/out" 2>&1 || status=$?
if ((status != 0)); then
    echo "FAIL: vandrel-upload.exe ended with $status" >&2
    cat "$work/out" "$work/told" >&2
    exit 1
fi
# The Pod's own account: the records, the sum of what reached it, the burn, the client gone.
grep -q -m 1 'client gone' < <(timeout 20 tail -n +1 -f "$work/told") || true
for told in "record 2" "final checksum sent, data sum 0114" "burn finished" "client gone"; do
    grep -q "podsim: $told" "$work/told" || {
        echo "FAIL: the simulator did not tell \"$told\"" >&2
        cat "$work/told" >&2
        exit 1
    }
done
echo "uploaded through $address"
