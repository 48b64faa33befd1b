#!/usr/bin/env bash
# Configures and builds Vandrel into ./build (or $VANDREL_BUILD_DIR): every target, or only the
# targets named as arguments (scripts/build.sh vandrel vandrel-podsim).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${VANDREL_BUILD_DIR:-build}"
flags=()
if command -v dpkg-buildflags >/dev/null; then
    # Debian's hardening flags: the programs the tests run are the very ones the package holds.
    flags=(-DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
        -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)")
fi
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
targets=()
for target in "$@"; do
    targets+=(--target "$target")
done
cmake --build "$build_dir" --parallel "$(nproc)" "${targets[@]}"
