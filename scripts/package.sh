#!/usr/bin/env bash
# Builds the Debian package of Vandrel from the normal build (./build, or $VANDREL_BUILD_DIR)
# and prints the package's path on its last line.
#
# The package holds the very programs the test suite runs: the build already uses Debian's
# hardening flags (scripts/build.sh), and CPack strips the binaries and finds the run-time
# libraries they link with dpkg-shlibdeps.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --package
scripts/build.sh

build_dir="${VANDREL_BUILD_DIR:-build}"
rm -f "$build_dir"/vandrel_*.deb
(cd "$build_dir" && cpack -G DEB >/dev/null)
package="$(ls "$build_dir"/vandrel_*.deb)"
echo "$PWD/$package"
