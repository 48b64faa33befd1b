#!/usr/bin/env bash
# Builds Vandrel for Windows with Debian's mingw-w64 into ./build-windows (or
# $VANDREL_WINDOWS_BUILD_DIR), installing the cross compiler, GoogleTest's sources and Wine when
# they are missing: the core and its tests, vandrel.exe (the Win32 windows) and its tests,
# vandrel-upload.exe, vandrel-podsim.exe and the fuzz corpora's replayers. Every program is
# linked statically: it imports only Windows' own DLLs.
#   scripts/build-windows.sh           build
#   scripts/build-windows.sh --test    build, then run every test of the build under Wine in a
#                                      prefix of their own (scripts/wine-env.sh)
# The last two lines printed are the folders that hold vandrel.exe and vandrel-upload.exe, the
# uploader's last (scripts/test.sh takes it with tail -n 1).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="$(realpath -m "${VANDREL_WINDOWS_BUILD_DIR:-build-windows}")"
run_tests=false
if [[ "${1:-}" == --test ]]; then
    run_tests=true
fi

scripts/setup.sh --windows

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" >&2
cmake --build "$build_dir" --parallel "$(nproc)" >&2

if $run_tests; then
    # shellcheck source=scripts/wine-env.sh
    source scripts/wine-env.sh
    trap wine_env_stop EXIT
    wine_env_start >&2
    ctest --test-dir "$build_dir" --output-on-failure >&2
fi

echo "$build_dir/src/win32"
echo "$build_dir/src/uploader"
