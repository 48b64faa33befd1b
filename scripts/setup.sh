#!/usr/bin/env bash
# Installs what building Vandrel needs on Debian 12, when it is missing; with --tests, also what
# the test suite needs; with --package, what making and checking the Debian package needs.
set -euo pipefail

packages=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev qt6-serialport-dev qt6-svg-dev libgl-dev
    fonts-dejavu-core fonts-liberation
)
if [[ "${1:-}" == --tests ]]; then
    # A virtual X server and xprop: some tests check what the window system itself shows.
    packages+=(xvfb xauth x11-utils)
    # clang with libFuzzer (and llvm-symbolizer for readable reports) for the fuzz targets.
    packages+=(clang libclang-rt-dev llvm)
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
    echo "Installing: ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
