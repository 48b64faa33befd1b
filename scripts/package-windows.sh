#!/usr/bin/env bash
# Makes Vandrel's Windows packages from the Windows build (scripts/build-windows.sh, run first):
# - a zip: vandrel.exe (the windows) and vandrel-upload.exe, both stripped, a README for Windows,
#   the licence and the example files, in one folder a Windows user unpacks and runs;
# - an installer, vandrel-<version>-windows-x64.msi (msitools' wixl): the same files per machine
#   into Program Files\Vandrel, with a Start-menu shortcut and an uninstall entry.
# Where the build has the Pod simulator (vandrel-podsim.exe), both carry it and demo.cmd.
# With VANDREL_SIGN_PKCS12 (and VANDREL_SIGN_PASSWORD, VANDREL_SIGN_TIMESTAMP_URL) the programs
# and the installer are signed (scripts/sign-windows.sh); without, they are left unsigned, and
# it says so. Both go to build-windows/package (or $VANDREL_PACKAGE_DIR). Prints the zip's path,
# then the installer's, last.
set -euo pipefail
cd "$(dirname "$0")/.."
# Its last two lines: the window program's folder, then the uploader's.
folders="$(scripts/build-windows.sh | tail -n 2)"
window_dir="$(head -n 1 <<<"$folders")"
uploader_dir="$(tail -n 1 <<<"$folders")"
build_dir="$(realpath -m "${VANDREL_WINDOWS_BUILD_DIR:-build-windows}")"
version="$(sed -n 's/^project(Vandrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="vandrel-$version-windows-x64"
staging="$(realpath -m "${VANDREL_PACKAGE_DIR:-$build_dir/package}")"
rm -rf "$staging"
mkdir -p "$staging/$name/examples"
x86_64-w64-mingw32-strip -o "$staging/$name/vandrel-upload.exe" "$uploader_dir/vandrel-upload.exe"
x86_64-w64-mingw32-strip -o "$staging/$name/vandrel.exe" "$window_dir/vandrel.exe"
# Text files for Notepad: CR LF line ends.
for file in README-Windows.txt LICENSE.txt; do
    sed 's/$/\r/' "packaging/windows/$file" >"$staging/$name/$file"
done
cp examples/* "$staging/$name/examples/"
# The simulator, where the build has one, with demo.cmd, which tries the window on it.
simulator="$build_dir/tools/podsim/vandrel-podsim.exe"
if [[ -f "$simulator" ]]; then
    x86_64-w64-mingw32-strip -o "$staging/$name/vandrel-podsim.exe" "$simulator"
    # cmd.exe wants CR LF in a batch file.
    sed 's/$/\r/' packaging/windows/demo.cmd >"$staging/$name/demo.cmd"
fi

signing=false
if [[ -n "${VANDREL_SIGN_PKCS12:-}" ]]; then
    signing=true
    scripts/sign-windows.sh "$staging/$name"/*.exe
fi

zip="$staging/$name.zip"
(cd "$staging" && cmake -E tar cf "$zip" --format=zip "$name")
msi="$staging/$name.msi"
packaging/windows/make-msi.sh "$staging/$name" "$version" \
    "$build_dir/packaging/windows/vandrel.ico" "$msi"
if $signing; then
    scripts/sign-windows.sh "$msi"
else
    echo "Not signed (no VANDREL_SIGN_PKCS12): vandrel.exe, vandrel-upload.exe and the installer" \
        "are unsigned; Windows SmartScreen will warn before running them." >&2
fi
echo "$zip"
echo "$msi"
