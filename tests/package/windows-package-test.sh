#!/usr/bin/env bash
# The Windows packages as a user and an IT department meet them, from scripts/package-windows.sh:
# 1. signing: without a certificate the packages are made and said to be unsigned; with a
#    throwaway self-signed one (openssl) both programs, in the zip and in the installer, and the
#    installer itself carry SHA-256 Authenticode signatures that `osslsigncode verify` accepts,
#    and the password shows in no output and on no command line;
# 2. the installer under Wine, in a prefix of its own: an older build installed, then this one
#    over it (a major upgrade: one product left, the newer), the files, the Start-menu shortcut and
#    the uninstall entry where Windows keeps them, the installed uploader answers --version, the
#    installed window starts and ends when closed, and `msiexec /x` leaves no
#    file, shortcut or registry entry behind.
# Run by scripts/test.sh's Windows stage, after the Windows build. Ends with "N passed, N failed".
# shellcheck disable=SC2016 # the inner bash checks quote their arguments on purpose
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir="$(realpath -m "${VANDREL_WINDOWS_BUILD_DIR:-build-windows}")"
work="$(mktemp -d "${TMPDIR:-/tmp}/vandrel-package-test.XXXXXX")"
prefix="$work/prefix"
wine_bin="$(command -v wine64 || echo /usr/lib/wine/wine64)"
[[ -x "$wine_bin" ]] || wine_bin="$(command -v wine)"
server="$(command -v wineserver || echo /usr/lib/wine/wineserver)"
cleanup()
{
    if [[ -d "$prefix" ]]; then
        tests/win32/wine-prefix.sh stop "$prefix" "$server" || true
    fi
    rm -rf -- "$work"
}
trap cleanup EXIT
# Steps outside the checks keep their output to themselves; one that fails names itself, so that
# a run that stops early says where.
trap 'echo "windows-package-test: line $LINENO: \"$BASH_COMMAND\" failed with status $?" >&2' ERR
# The packages of this test (one signed with its throwaway certificate) stay in its own folder.
export VANDREL_PACKAGE_DIR="$work/packages"
# Whatever Wine would tell the Linux desktop (menu entries for a shortcut) stays in here.
export XDG_DATA_HOME="$work/xdg-data" XDG_CONFIG_HOME="$work/xdg-config"

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "ok: $*"; }
fail() { failed=$((failed + 1)); echo "FAIL: $*"; }
# check DESCRIPTION COMMAND...: passes when the command succeeds.
check()
{
    local description="$1"
    shift
    if "$@"; then pass "$description"; else fail "$description"; fi
}
contains() { grep -qF -- "$2" <<<"$1"; }
lacks() { ! grep -qF -- "$2" <<<"$1"; }

version="$(sed -n 's/^project(Vandrel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
IFS=. read -r major minor patch _ <<<"$version"
msi_version="${major:-0}.${minor:-0}.${patch:-0}"
programs=(vandrel.exe vandrel-upload.exe)
files=(LICENSE.txt README-Windows.txt examples/Bootstrap.ini examples/bootstrap.hex
    examples/highboot.hex examples/sample.hex vandrel-upload.exe vandrel.exe)
# The simulator and its demo come along where the build has the simulator.
if [[ -f "$build_dir/tools/podsim/vandrel-podsim.exe" ]]; then
    files+=(demo.cmd vandrel-podsim.exe)
    programs+=(vandrel-podsim.exe)
fi
expected_files="$(printf '%s\n' "${files[@]}" | LC_ALL=C sort)"
files_in() { (cd "$1" && find . -type f | sed 's|^\./||' | LC_ALL=C sort); }

# --- 1. Signing ---------------------------------------------------------------------------------
password="throwaway-$RANDOM$RANDOM-secret"
(umask 077 && printf '%s' "$password" >"$work/password")
openssl req -x509 -newkey rsa:2048 -sha256 -nodes -days 2 -subj "/CN=Vandrel throwaway test" \
    -addext "extendedKeyUsage=codeSigning" -keyout "$work/key.pem" -out "$work/cert.pem" \
    2>/dev/null
openssl pkcs12 -export -inkey "$work/key.pem" -in "$work/cert.pem" -out "$work/cert.p12" \
    -passout "file:$work/password"

# verified FILE: osslsigncode accepts its signature, made with SHA-256 by the test's certificate.
verified()
{
    local report
    report="$(osslsigncode verify -CAfile "$work/cert.pem" -in "$1" 2>&1)" || {
        echo "$report" | tail -n 5
        return 1
    }
    contains "$report" "Signature verification: ok" && grep -qi "digest algorithm.*sha256" <<<"$report" &&
        contains "$report" "Vandrel throwaway test"
}
unsigned() { ! osslsigncode verify -CAfile "$work/cert.pem" -in "$1" >/dev/null 2>&1; }
unpack() { mkdir -p "$2" && (cd "$2" && cmake -E tar xf "$1"); }

output="$(env -u VANDREL_SIGN_PKCS12 scripts/package-windows.sh 2>&1)"
zip="$(tail -n 2 <<<"$output" | head -n 1)"
msi="$(tail -n 1 <<<"$output")"
check "without a certificate the packages are made and said to be unsigned" \
    contains "$output" "are unsigned"
unpack "$zip" "$work/unsigned-zip"
name="$(basename "$zip" .zip)"
check "the zip holds the programs, the README, the licence and the examples" \
    test "$(files_in "$work/unsigned-zip/$name")" == "$expected_files"
for program in "${programs[@]}"; do
    check "without a certificate $program carries no signature" \
        unsigned "$work/unsigned-zip/$name/$program"
done
check "without a certificate the installer carries no signature" unsigned "$msi"

# osslsigncode as itself, with a note of every command line it was given.
mkdir -p "$work/bin"
cat >"$work/bin/osslsigncode" <<SPY
#!/bin/sh
printf '%s\n' "\$*" >>"$work/osslsigncode-arguments"
exec $(command -v osslsigncode) "\$@"
SPY
chmod +x "$work/bin/osslsigncode"
output="$(PATH="$work/bin:$PATH" VANDREL_SIGN_PKCS12="$work/cert.p12" \
    VANDREL_SIGN_PASSWORD="$password" scripts/package-windows.sh 2>&1)" ||
    { echo "$output"; fail "packaging with a certificate"; }
zip="$(tail -n 2 <<<"$output" | head -n 1)"
msi="$(tail -n 1 <<<"$output")"
arguments="$(cat "$work/osslsigncode-arguments")"
# Each program and the installer.
signed_files=$((${#programs[@]} + 1))
check "with a certificate the programs and the installer are said to be signed, untimestamped" \
    test "$(grep -c "^Signed .* (SHA-256, no timestamp)$" <<<"$output")" -eq "$signed_files"
check "the password is in none of the packaging's output" lacks "$output" "$password"
check "the password is on no command line of osslsigncode's" lacks "$arguments" "$password"
check "osslsigncode reads the password from a file, signs with SHA-256, asks no timestamp" \
    bash -c '[[ $(grep -c -- "-readpass .* -h sha256 " <<<"$1") -eq $2 ]] && ! grep -q -- " -ts " <<<"$1"' \
    _ "$arguments" "$signed_files"
unpack "$zip" "$work/signed-zip"
mkdir -p "$work/msi-files"
msiextract -C "$work/msi-files" "$msi" >/dev/null
for program in "${programs[@]}"; do
    check "$program in the zip is signed" verified "$work/signed-zip/$name/$program"
    installed="$(find "$work/msi-files" -name "$program" | head -n 1)"
    check "$program in the installer is signed" verified "$installed"
done
check "the installer itself is signed" verified "$msi"
cp "$work/signed-zip/$name/vandrel.exe" "$work/wrong-password.exe"
output="$(VANDREL_SIGN_PKCS12="$work/cert.p12" VANDREL_SIGN_PASSWORD="nOtThe$password" \
    scripts/sign-windows.sh "$work/wrong-password.exe" 2>&1)" && status=0 || status=$?
check "a wrong password fails the signing, said without the password" \
    bash -c '[[ $1 -ne 0 ]] && grep -q "could not sign" <<<"$2" && ! grep -qF -- "$3" <<<"$2"' \
    _ "$status" "$output" "nOtThe$password"

# --- 2. The installer under Wine ----------------------------------------------------------------
tests/win32/wine-prefix.sh start "$prefix" "$wine_bin" "$server"
export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all DISPLAY=
export WINEDLLOVERRIDES="mscoree,mshtml=,winemenubuilder.exe=d"
wine() { "$wine_bin" "$@" </dev/null; }
drive_c="$prefix/drive_c"
install_dir="$drive_c/Program Files/Vandrel"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
# "<key> <DisplayVersion>" of each uninstall entry named Vandrel.
vandrel_entries()
{
    wine reg query "$uninstall_key" /s 2>/dev/null | tr -d '\r' | awk '
        /^HKEY_/ { key = $0 }
        $1 == "DisplayName" && $3 == "Vandrel" { named[key] = 1 }
        $1 == "DisplayVersion" { shown[key] = $3 }
        END { for (k in named) print k, shown[k] }'
}
registry_text()
{
    local hive
    for hive in HKLM HKCU; do
        wine reg export "$hive" "$work/export.reg" /y >/dev/null 2>&1
        iconv -f UTF-16LE -t UTF-8 "$work/export.reg" | tr -d '\r'
    done
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

older_msi="$work/vandrel-0.9.0.msi"
packaging/windows/make-msi.sh "$(dirname "$zip")/$name" 0.9.0 \
    "$build_dir/packaging/windows/vandrel.ico" "$older_msi" 2>/dev/null
wine msiexec /i "$(windows_path "$older_msi")" /qn && status=0 || status=$?
older_entries="$(vandrel_entries)"
check "an older build installs" test "$status" -eq 0
check "the older build has one uninstall entry, of version 0.9.0" \
    test "$(cut -d' ' -f2 <<<"$older_entries")" == "0.9.0"
older_key="$(cut -d' ' -f1 <<<"$older_entries")"

wine msiexec /i "$(windows_path "$msi")" /qn && status=0 || status=$?
entries="$(vandrel_entries)"
check "this build installs over it" test "$status" -eq 0
check "one uninstall entry is left, of this build's version $msi_version" \
    test "$(wc -l <<<"$entries") $(cut -d' ' -f2 <<<"$entries")" == "1 $msi_version"
check "the older product is gone (a major upgrade)" \
    bash -c '[[ -n "$1" && "$1" != "$2" ]]' _ "$older_key" "$(cut -d' ' -f1 <<<"$entries")"
entry="$(wine reg query "$(cut -d' ' -f1 <<<"$entries")" 2>/dev/null | tr -d '\r')"
check "the uninstall entry names its publisher" contains "$entry" "The Vandrel developers"
product_code="$(grep -o '{[0-9A-F-]*}$' <<<"$(cut -d' ' -f1 <<<"$entries")")"
# The installer's own record of the product, where Windows keeps the entry's icon.
products="$(wine reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null | tr -d '\r')"
icon="$(awk '$1 == "ProductIcon" { print $3 }' <<<"$products" | head -n 1)"
icon_file="$drive_c/${icon#C:\\}"
icon_file="${icon_file//\\//}"
check "the uninstall entry has the program's icon, all five sizes" \
    bash -c '[[ -n "$1" && -f "$2" ]] && [[ $(icotool -l "$2" | wc -l) -eq 5 ]]' _ "$icon" "$icon_file"

check "Program Files\\Vandrel holds the programs, the README, the licence and the examples" \
    test "$(files_in "$install_dir")" == "$expected_files"
for file in $expected_files; do
    cmp -s "$install_dir/$file" "$work/signed-zip/$name/$file" || fail "$file installed as packaged"
done
# Windows puts a per-machine package's shortcut in the all-users Start menu (ProgramMenuFolder
# with ALLUSERS=1); Wine gives ProgramMenuFolder the user's, so either is accepted here and the
# package's own tables are checked for what Windows does.
shortcuts="$(find "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" \
    "$drive_c/users" -path '*Start Menu/Programs/Vandrel.lnk' 2>/dev/null)"
check "the Start menu has a Vandrel shortcut to the installed vandrel.exe" \
    bash -c '[[ $(wc -l <<<"$1") -eq 1 && -f "$1" ]] && grep -qaF "C:\\Program Files\\Vandrel\\vandrel.exe" "$1"' \
    _ "$shortcuts"
check "the package is per machine and its shortcut is in the Start menu's Programs" \
    bash -c 'msiinfo export "$1" Property | grep -qP "^ALLUSERS\t1\r?$" &&
             msiinfo export "$1" Shortcut | grep -qP "^StartMenuVandrel\tProgramMenuFolder\tVandrel\t"' \
    _ "$msi"

output="$(wine "C:\\Program Files\\Vandrel\\vandrel-upload.exe" --version 2>&1 | tr -d '\r')"
check "the installed vandrel-upload.exe answers --version with $version" contains "$output" "$version"
output="$(wine "C:\\Program Files\\Vandrel\\vandrel-upload.exe" --help 2>&1 | tr -d '\r')"
check "its --help speaks of COM numbers and network addresses" \
    bash -c 'grep -q "PORT is a COM number" <<<"$1" && grep -qF "tcp://HOST:PORT" <<<"$1" &&
             grep -qF "%APPDATA%\\vandrel\\devices.ini" <<<"$1"' _ "$output"
check "and not of device paths, /dev/serial/by-id or signals" \
    bash -c '! grep -q -e "/dev/" -e "by-id" -e "device path" -e SIGHUP -e SIGTERM <<<"$1"' _ "$output"
# A file name beyond ASCII reaches the C runtime's fopen (the log) as the user typed it: the
# manifest makes UTF-8 the process code page, which is what the program hands it. (Without it
# Windows took the bytes as the ANSI code page, and naïve.log became naÃ¯ve.log.) The log is
# made before the port is opened, so no Pod is needed: COM99 is no port, status 5.
mkdir -p "$work/logs"
wine "C:\\Program Files\\Vandrel\\vandrel-upload.exe" -q -p COM99 \
    --log "$(windows_path "$work/logs/naïve.log")" "C:\\Program Files\\Vandrel\\examples\\sample.hex" \
    >/dev/null 2>&1 && status=0 || status=$?
check "a log named beyond ASCII gets the name it was given" \
    test "$status $(ls "$work/logs")" == "5 naïve.log"
output="$(wine "$build_dir/tests/package/vandrel-window-probe.exe" \
    "C:\\Program Files\\Vandrel\\vandrel.exe" 2>&1 | tr -d '\r')" && status=0 || status=$?
check "the installed vandrel.exe starts, shows its window and ends when the window is closed" \
    bash -c '[[ $1 -eq 0 ]] && grep -q "^title: Vandrel: " <<<"$2" && grep -q "^exit code: 0$" <<<"$2"' \
    _ "$status" "$output"
[[ $status -eq 0 ]] || echo "$output"

registry_text >"$work/installed-registry.txt"
wine msiexec /x "$(windows_path "$msi")" /qn && status=0 || status=$?
check "msiexec /x uninstalls" test "$status" -eq 0
check "no file or folder of Vandrel's is left on C:" \
    test -z "$(find "$drive_c" -iname '*vandrel*' 2>/dev/null)"
check "no shortcut is left" \
    test -z "$(find "$drive_c" -name 'Vandrel*.lnk' 2>/dev/null)"
# Wine's own record of the menu entries it made for the Linux desktop (Software\Wine\MenuFiles,
# when its menu builder runs) is Wine's, not the package's.
left="$(registry_text | grep -v '^"\\\\\\\\?\\\\unix' |
    grep -i -e vandrel -e "${product_code:-no product code}" -e "${older_key##*\\}" || true)"
check "no registry entry of the product's is left" test -z "$left"
[[ -z "$left" ]] || echo "$left" | head -n 10
check "the registry had named the product while it was installed" \
    grep -qi vandrel "$work/installed-registry.txt"

# --- 3. The demo ---------------------------------------------------------------------------------
# demo.cmd from the zip, as a user double-clicks it, with a port of the loopback address that is
# free now; the demo driver then does at the window it opened what the demo tells the user to do.
# This prefix has no COM5 of its own: the demo's devices.ini is the only way there.
if [[ -f "$work/unsigned-zip/$name/demo.cmd" ]]; then
    demo_dir="$work/unsigned-zip/$name"
    rm -f "$prefix/dosdevices/com5"
    port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
    wine cmd /c "$(windows_path "$demo_dir/demo.cmd")" "$port" >"$work/demo-output" 2>&1 &
    demo=$!
    output="$(wine "$build_dir/tests/package/vandrel-demo-driver.exe" 5 \
        "$(windows_path "$demo_dir/examples/sample.hex")" 2>&1 | tr -d '\r')" && status=0 || status=$?
    demo_status=0
    wait "$demo" || demo_status=$?
    check "demo.cmd's window, connected on COM5, uploads sample.hex to the simulator it started" \
        bash -c '[[ $1 -eq 0 ]] && grep -q "^port: Connected on COM5$" <<<"$2" &&
                 grep -q "^guidance: Programming succeeded$" <<<"$2" &&
                 grep -q "^upload bar: 100$" <<<"$2"' _ "$status" "$output"
    [[ $status -eq 0 ]] || { echo "$output"; cat "$work/demo-output"; }
    check "demo.cmd ends when its window is closed, with status 0" test "$demo_status" -eq 0
    check "demo.cmd took the temporary configuration folder away" \
        test -z "$(find "$drive_c" -maxdepth 6 -name 'vandrel-demo-*' 2>/dev/null)"
    # Windows ends the simulator by its window's title (taskkill /fi); Wine's taskkill has no
    # filters, so there it outlives the window until the prefix's programs are ended.
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        echo "note: under Wine the demo's simulator outlives the window (taskkill has no /fi)"
    fi
fi

echo "windows-package-test: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
