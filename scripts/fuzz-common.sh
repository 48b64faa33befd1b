# shellcheck shell=bash
# Sourced, from the top of the checkout, by scripts/test.sh and scripts/fuzz.sh: the leak
# checker's suppressions (which the sanitizer build's tests need as well), the fuzz build's
# folder (./build-fuzz, or $VANDREL_FUZZ_BUILD_DIR), and the build of the fuzz targets.
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
fuzz_dir="${VANDREL_FUZZ_BUILD_DIR:-build-fuzz}"

# Configures the fuzz build with clang and libFuzzer and builds its targets.
build_fuzz_targets() {
    cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DVANDREL_FUZZ=ON >/dev/null
    cmake --build "$fuzz_dir" --parallel "$(nproc)" --target fuzz_targets
}
