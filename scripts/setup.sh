#!/usr/bin/env bash
# Installs what building Vandrel needs on Debian 12, when it is missing; with --tests, also what
# the test suite needs; with --package, what making and checking the Debian package needs; with
# --windows, only what building for Windows and running it under Wine needs.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-svg-dev libgl-dev nlohmann-json3-dev libcli11-dev googletest
    fonts-dejavu-core fonts-liberation
)
if [[ "${1:-}" == --windows ]]; then
    # Debian's mingw-w64 with POSIX threads (the win32 thread model has no std::thread or
    # std::mutex in GCC 12), GoogleTest's sources for the core's tests, and Wine to run them.
    packages=(cmake ninja-build g++-mingw-w64-x86-64-posix googletest nlohmann-json3-dev
        libcli11-dev wine wine64)
fi
if [[ "${1:-}" == --windows || "${1:-}" == --tests ]]; then
    # The programs' icon is drawn from the SVG by librsvg and packed by icoutils; wixl makes the
    # MSI, osslsigncode signs (openssl makes the tests' throwaway certificate); icoutils'
    # wrestool and msitools' msiinfo read them back.
    packages+=(librsvg2-bin icoutils wixl msitools osslsigncode openssl)
fi
if [[ "${1:-}" == --tests ]]; then
    # The Windows stage: mingw-w64 and Wine (as for --windows).
    packages+=(g++-mingw-w64-x86-64-posix wine wine64)
    # A virtual X server and xprop: some tests check what the window system itself shows.
    packages+=(xvfb xauth x11-utils)
    # clang with libFuzzer (and llvm-symbolizer for readable reports) for the fuzz targets.
    packages+=(clang libclang-rt-dev llvm)
    # Real peers: srecord's srec_cat writes HEX files as toolchains do (binutils' objcopy comes
    # with build-essential), and ser2net serves the simulator's line over the network.
    packages+=(srecord ser2net)
    # tmux gives the completion test an interactive bash on a pseudo-terminal to press Tab in.
    packages+=(tmux)
    # bench_terminal --peers sets the terminal window beside these two terminal programs.
    packages+=(picocom tio)
fi
if [[ "${1:-}" == --tests || "${1:-}" == --package ]]; then
    # Manual pages made from the programs' --help, and the checks a distribution runs on a
    # package: the desktop entry's and the metainfo's validators, and lintian.
    packages+=(help2man dpkg-dev desktop-file-utils appstream lintian)
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if ((${#missing[@]} > 0)); then
    sudo=()
    if [[ "$(id -u)" -ne 0 ]]; then
        sudo=(sudo)
    fi
    echo "Installing: ${missing[*]}" >&2
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi
