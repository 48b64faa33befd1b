#!/usr/bin/env bash
# Installs what is missing, builds, and starts Vandrel on a simulated Pod.
#
# The simulator plays the Pod on a pseudo-terminal. For this run only, COM5 leads to it and
# drive P: to the examples folder (which holds Bootstrap.ini and sample firmware), through a
# temporary configuration folder: the user's own ~/.config/vandrel is never touched.
set -euo pipefail
cd "$(dirname "$0")/.."
# The window needs a desktop to open on: say so before minutes of installing and building, not
# in Qt's words after them. (QT_QPA_PLATFORM chooses another way to show it, such as vnc.)
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
    echo "scripts/run.sh opens a window: run it in a desktop session (neither DISPLAY nor" \
        "WAYLAND_DISPLAY is set)." >&2
    exit 1
fi
scripts/setup.sh
# What this run starts, and the uploader beside the window: the tests, fuzz targets and
# benchmarks are the test command's.
scripts/build.sh vandrel vandrel-podsim vandrel-upload

build_dir="${VANDREL_BUILD_DIR:-build}"
work_dir="$(mktemp -d)"
simulator_pid=""
cleanup() {
    if [[ -n "$simulator_pid" ]]; then
        kill "$simulator_pid" 2>/dev/null || true
        wait "$simulator_pid" 2>/dev/null || true
    fi
    rm -rf "$work_dir"
}
trap cleanup EXIT

"$build_dir/tools/podsim/vandrel-podsim" --pod-version 31 >"$work_dir/podsim.out" 2>"$work_dir/podsim.err" &
simulator_pid=$!
for _ in $(seq 50); do
    [[ -s "$work_dir/podsim.out" ]] && break
    sleep 0.1
done
device="$(head -n 1 "$work_dir/podsim.out")"
if [[ -z "$device" ]]; then
    echo "The Pod simulator did not start:" >&2
    cat "$work_dir/podsim.err" >&2
    exit 1
fi

mkdir -p "$work_dir/config/vandrel"
cat >"$work_dir/config/vandrel/devices.ini" <<INI
[ports]
5=$device
[drives]
P=$PWD/examples
INI

echo "Simulated Pod on $device, reachable as COM5. Firmware samples in $PWD/examples."
XDG_CONFIG_HOME="$work_dir/config" "$build_dir/src/app/vandrel"
