#!/usr/bin/env bash
# Authenticode-signs Windows programs and installers in place (osslsigncode):
#   sign.sh FILE...
# Driven by the company's code-signing certificate:
#   CORVANE_SIGN_PFX            the PKCS#12 file holding the certificate and its private key
#   CORVANE_SIGN_PASSWORD_FILE  a file holding the PKCS#12 password (first line), or
#   CORVANE_SIGN_PASSWORD       the password itself (never put on a command line)
#   CORVANE_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (optional; without a time stamp the
#                               signatures stop being valid when the certificate expires)
# Without CORVANE_SIGN_PFX the files stay unsigned: "unsigned" on stderr, and success.
set -euo pipefail

if [ -z "${CORVANE_SIGN_PFX:-}" ]; then
    echo "unsigned: no code-signing certificate (CORVANE_SIGN_PFX) - $(basename -a "$@" | tr '\n' ' ')" >&2
    exit 0
fi
[ -r "$CORVANE_SIGN_PFX" ] || { echo "cannot read the signing certificate $CORVANE_SIGN_PFX" >&2; exit 1; }
if [ -n "${CORVANE_SIGN_PASSWORD_FILE:-}" ] && [ ! -r "$CORVANE_SIGN_PASSWORD_FILE" ]; then
    echo "cannot read the signing password file $CORVANE_SIGN_PASSWORD_FILE" >&2
    exit 1
fi

# The password reaches osslsigncode on its standard input (printf is the shell's own: the
# password is never a process argument).
password() {
    if [ -n "${CORVANE_SIGN_PASSWORD_FILE:-}" ]; then
        head -n 1 "$CORVANE_SIGN_PASSWORD_FILE" | tr -d '\r\n'
    else
        printf '%s' "${CORVANE_SIGN_PASSWORD:-}"
    fi
}

timestamp=()
[ -n "${CORVANE_SIGN_TIMESTAMP_URL:-}" ] && timestamp=(-ts "$CORVANE_SIGN_TIMESTAMP_URL")

for file in "$@"; do
    signed="$file.signed"
    rm -f "$signed"
    if ! password | osslsigncode sign -pkcs12 "$CORVANE_SIGN_PFX" -readpass - -h sha256 \
        -n "Corvane Tessaly" "${timestamp[@]}" -in "$file" -out "$signed" >"$file.sign.log" 2>&1; then
        echo "cannot sign $(basename "$file"):" >&2
        cat "$file.sign.log" >&2
        rm -f "$signed" "$file.sign.log"
        exit 1
    fi
    rm -f "$file.sign.log"
    mv "$signed" "$file"
    echo "signed: $(basename "$file")" >&2
done
