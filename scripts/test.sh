#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, four times over:
# 1. the whole suite, built as the program is shipped (./build, or $VANDREL_BUILD_DIR): the core's
#    GoogleTest programs, the Qt windows driven headless, the simulator, vandrel-upload run as a
#    process, the bash completions and the fuzz corpora;
# 2. the whole suite again, built with AddressSanitizer (leaks included) and
#    UndefinedBehaviorSanitizer (./build-asan, or $VANDREL_ASAN_BUILD_DIR): any report fails;
# 3. the fuzz targets over their seed corpora, built with clang and libFuzzer (./build-fuzz, or
#    $VANDREL_FUZZ_BUILD_DIR). Without clang this run is skipped with a note; the corpora still
#    ran in the first two runs;
# 4. Windows: the core, vandrel.exe, vandrel-upload.exe and vandrel-podsim.exe cross-built with
#    mingw-w64 (./build-windows, or $VANDREL_WINDOWS_BUILD_DIR), and under Wine the core's tests,
#    the Win32 windows' tests, the fuzz corpora, vandrel-podsim.exe serving vandrel-upload.exe
#    over TCP, and the uploader's process-level tests against vandrel-upload.exe, with the Linux
#    simulator on pseudo-terminals that Wine sees as COM ports; then the Windows zip and
#    installer, signed with a throwaway certificate, and the installer under Wine.
# Between 1 and 2 it makes the Debian package of the first build and checks it as a
# distribution would (scripts/check-package.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --tests
# The tests mostly wait on serial lines and timers, so they run side by side: one more than the
# cores. Each has its own pseudo-terminals, temporary folders and configuration.
test_jobs=$(($(nproc) + 1))
build_dir="${VANDREL_BUILD_DIR:-build}"
scripts/build.sh
ctest --test-dir "$build_dir" --output-on-failure --parallel "$test_jobs"
scripts/check-package.sh

# Every sanitizer report ends the program that made it, child processes (the simulator, the
# programs the tests start) included: they inherit these from the test.
(
    export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:check_initialization_order=1"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
    source scripts/fuzz-common.sh

    asan_dir="${VANDREL_ASAN_BUILD_DIR:-build-asan}"
    cmake -S . -B "$asan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANDREL_SANITIZE=ON \
        >/dev/null
    cmake --build "$asan_dir" --parallel "$(nproc)"
    ctest --test-dir "$asan_dir" --output-on-failure --parallel "$test_jobs"

    if ! command -v clang++ >/dev/null; then
        echo "clang++ not found: the libFuzzer build of the fuzz targets is skipped."
    else
        build_fuzz_targets
        ctest --test-dir "$fuzz_dir" --output-on-failure --label-regex fuzz
    fi
)

# Windows. The uploader's process tests are the Linux build's, pointed at the Windows program;
# they share the one Wine prefix (its COM ports are links in it), so they run one at a time.
windows_dir="$(realpath -m "${VANDREL_WINDOWS_BUILD_DIR:-build-windows}")"
uploader_exe="$(scripts/build-windows.sh | tail -n 1)/vandrel-upload.exe"
# shellcheck source=scripts/wine-env.sh
source scripts/wine-env.sh
trap wine_env_stop EXIT
wine_env_start
ctest --test-dir "$windows_dir" --output-on-failure --parallel "$test_jobs"
VANDREL_UPLOADER_WINDOWS="$uploader_exe" \
    ctest --test-dir "$build_dir" --output-on-failure --tests-regex '^tst_uploader'
# The Windows packages: the zip and the installer, signed with a throwaway certificate and
# checked, and the installer installed, upgraded and removed under Wine in a prefix of its own.
tests/package/windows-package-test.sh
