#!/usr/bin/env bash
# Signs Windows programs and installer packages in place with Authenticode (SHA-256), using
# osslsigncode and a certificate with its key that the user provides:
#   VANDREL_SIGN_PKCS12=<file.pfx> VANDREL_SIGN_PASSWORD=<its password> \
#       scripts/sign-windows.sh vandrel.exe vandrel-upload.exe vandrel.msi
#   VANDREL_SIGN_TIMESTAMP_URL   an RFC 3161 time-stamping server; without it the signatures
#                                carry no timestamp (they then lapse with the certificate)
# The password is never printed and never given on a command line (which any user could read
# in the process list): it reaches osslsigncode through a file only this user can read, removed
# when the script ends. Nothing of the certificate is kept.
set -euo pipefail

if [[ $# -eq 0 ]]; then
    echo "usage: $0 FILE..." >&2
    exit 64
fi
if [[ -z "${VANDREL_SIGN_PKCS12:-}" ]]; then
    echo "sign-windows: VANDREL_SIGN_PKCS12 names no certificate: nothing signed" >&2
    exit 64
fi
if [[ ! -r "$VANDREL_SIGN_PKCS12" ]]; then
    echo "sign-windows: cannot read the certificate $VANDREL_SIGN_PKCS12" >&2
    exit 66
fi
if ! command -v osslsigncode >/dev/null; then
    echo "sign-windows: osslsigncode is not installed (scripts/setup.sh --windows installs it)" >&2
    exit 69
fi

secrets="$(umask 077 && mktemp -d "${TMPDIR:-/tmp}/vandrel-sign.XXXXXX")"
trap 'rm -rf -- "$secrets"' EXIT
# printf is bash's own: the password appears in no process's arguments.
(umask 077 && printf '%s' "${VANDREL_SIGN_PASSWORD:-}" >"$secrets/password")

timestamp=()
if [[ -n "${VANDREL_SIGN_TIMESTAMP_URL:-}" ]]; then
    timestamp=(-ts "$VANDREL_SIGN_TIMESTAMP_URL")
fi

for file in "$@"; do
    signed="$secrets/$(basename "$file")"
    if ! osslsigncode sign -pkcs12 "$VANDREL_SIGN_PKCS12" -readpass "$secrets/password" \
        -h sha256 -n "Vandrel" "${timestamp[@]}" -in "$file" -out "$signed" >"$secrets/log" 2>&1; then
        # osslsigncode's own words, which name files and errors, never the password.
        cat "$secrets/log" >&2
        echo "sign-windows: could not sign $file" >&2
        exit 1
    fi
    cat -- "$signed" >"$file"
    rm -f -- "$signed"
    if ((${#timestamp[@]} > 0)); then
        echo "Signed $file (SHA-256, timestamped by $VANDREL_SIGN_TIMESTAMP_URL)" >&2
    else
        echo "Signed $file (SHA-256, no timestamp)" >&2
    fi
done
