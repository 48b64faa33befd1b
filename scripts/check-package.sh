#!/usr/bin/env bash
# Builds the Debian package and checks it as a distribution would: the desktop entry, the
# AppStream metainfo, lintian (no errors, no warnings that are not overridden with a reason in
# packaging/debian/lintian-overrides), and the files and dependencies it must hold.
set -euo pipefail
cd "$(dirname "$0")/.."
package="$(scripts/package.sh | tail -n 1)"
build_dir="${VANDREL_BUILD_DIR:-build}"
failed=0
fail() {
    echo "check-package: $*" >&2
    failed=1
}

desktop-file-validate packaging/org.vandrel.Vandrel.desktop || fail "desktop entry"
appstreamcli validate --no-net "$build_dir/packaging/org.vandrel.Vandrel.metainfo.xml" ||
    fail "AppStream metainfo"
# Lintian refuses to run as root unless told that this is meant.
lintian --allow-root --fail-on error,warning --display-info "$package" || fail "lintian"

files="$(dpkg-deb --contents "$package" | awk '{print $6}' | sed 's|^\./|/|')"
expected=(
    /usr/bin/vandrel /usr/bin/vandrel-upload /usr/bin/vandrel-podsim
    /usr/share/applications/org.vandrel.Vandrel.desktop
    /usr/share/metainfo/org.vandrel.Vandrel.metainfo.xml
    /usr/share/icons/hicolor/scalable/apps/vandrel.svg
    /usr/share/man/man1/vandrel.1.gz /usr/share/man/man1/vandrel-upload.1.gz
    /usr/share/man/man1/vandrel-podsim.1.gz
    /usr/share/doc/vandrel/devices.ini.example /usr/share/doc/vandrel/copyright
    /usr/share/bash-completion/completions/vandrel
    /usr/share/bash-completion/completions/vandrel-upload
    /usr/share/bash-completion/completions/vandrel-podsim
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/vandrel.png")
done
for file in "${expected[@]}"; do
    grep -qxF "$file" <<<"$files" || fail "the package lacks $file"
done

depends="$(dpkg-deb --field "$package" Depends)"
[[ "$depends" == *libqt6widgets6* ]] ||
    fail "Depends names no Qt run-time libraries: $depends"
[[ "$depends" != *-dev* ]] || fail "Depends names development packages: $depends"
# Without the font the windows' captions were made to fit, their labels are cut.
[[ ", $depends," == *", fonts-liberation | fonts-liberation2,"* ]] ||
    fail "Depends lacks the font the windows' layout needs (fonts-liberation): $depends"
# The programs as the package holds them (stripped) run, and say the package's version.
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb --extract "$package" "$unpacked"
for program in vandrel-upload vandrel-podsim; do
    version="$("$unpacked/usr/bin/$program" --version 2>/dev/null || true)"
    [[ "$version" == "$program $(dpkg-deb --field "$package" Version)" ]] ||
        fail "$program --version says \"$version\", not the package's version"
done

if ((failed)); then
    exit 1
fi
echo "check-package: $package is sound"
