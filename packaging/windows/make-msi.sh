#!/usr/bin/env bash
# Makes the installer from a folder laid out as the zip's (scripts/package-windows.sh):
#   make-msi.sh <folder> <version> <vandrel.ico> <out.msi>
# With demo.cmd in the folder (and vandrel-podsim.exe beside it), the installer has them too.
# The version is the CMake project's; Windows Installer compares three numbers (major.minor.build)
# for upgrades, so a missing part is 0.
set -euo pipefail
folder="$(realpath "$1")"
version="$2"
icon="$(realpath "$3")"
out="$(realpath -m "$4")"
wxs="$(realpath "$(dirname "$0")/vandrel.wxs")"
IFS=. read -r major minor patch _ <<<"$version"
msi_version="${major:-0}.${minor:-0}.${patch:-0}"
demo=0
if [[ -f "$folder/demo.cmd" ]]; then
    demo=1
fi
# wixl takes the files' paths relative to where it runs.
cd "$folder"
wixl --arch x64 --define Version="$msi_version" --define SourceDir=. --define Demo="$demo" \
    --define Icon="$(realpath --relative-to=. "$icon")" --output "$out" "$wxs" >&2
