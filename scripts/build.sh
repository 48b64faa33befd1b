#!/usr/bin/env bash
# Configures and builds Vandrel into ./build (or $VANDREL_BUILD_DIR).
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
cmake --build "$build_dir" --parallel "$(nproc)"
