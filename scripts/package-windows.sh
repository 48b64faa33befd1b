#!/usr/bin/env bash
# Makes the Windows zip: vandrel.exe (the windows) and vandrel-upload.exe, both stripped, a
# README for Windows, the licence and the example files, in one folder a Windows user unpacks and
# runs. Builds first (scripts/build-windows.sh). Prints the zip's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
# Its last two lines: the window program's folder, then the uploader's.
folders="$(scripts/build-windows.sh | tail -n 2)"
window_dir="$(head -n 1 <<<"$folders")"
uploader_dir="$(tail -n 1 <<<"$folders")"
version="$(sed -n 's/^project(Vandrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
name="vandrel-$version-windows-x64"
staging="$(realpath -m "${VANDREL_WINDOWS_BUILD_DIR:-build-windows}")/package"
rm -rf "$staging"
mkdir -p "$staging/$name/examples"
x86_64-w64-mingw32-strip -o "$staging/$name/vandrel-upload.exe" "$uploader_dir/vandrel-upload.exe"
x86_64-w64-mingw32-strip -o "$staging/$name/vandrel.exe" "$window_dir/vandrel.exe"
# Text files for Notepad: CR LF line ends.
for file in README-Windows.txt LICENSE.txt; do
    sed 's/$/\r/' "packaging/windows/$file" >"$staging/$name/$file"
done
cp examples/* "$staging/$name/examples/"
zip="$staging/$name.zip"
(cd "$staging" && cmake -E tar cf "$zip" --format=zip "$name")
echo "$zip"
