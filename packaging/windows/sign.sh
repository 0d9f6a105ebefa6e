#!/usr/bin/env bash
# Authenticode-signs Windows programs and installers in place (osslsigncode):
#   sign.sh FILE...
# Driven by the company's code-signing certificate:
#   CORVANE_SIGN_PFX            the PKCS#12 file holding the certificate and its private key
#   CORVANE_SIGN_PASSWORD_FILE  a file holding the PKCS#12 password (first line), or
#   CORVANE_SIGN_PASSWORD       the password itself (never put on a command line)
#   CORVANE_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamp server (optional; without a time stamp the
#                               signatures stop being valid when the certificate expires)
# Or by a key kept on a hardware token or HSM, through its PKCS#11 module (code-signing keys
# issued since June 2023 live there):
#   CORVANE_SIGN_PKCS11_MODULE  the token's PKCS#11 module (a .so file)
#   CORVANE_SIGN_KEY_URI        the key's PKCS#11 URI ("pkcs11:token=...;object=...;type=private")
#   CORVANE_SIGN_CERTS          the certificate chain (PEM), when the token does not hold it, or
#   CORVANE_SIGN_CERT_URI       the certificate's PKCS#11 URI on the token
#   CORVANE_SIGN_PASSWORD_FILE / CORVANE_SIGN_PASSWORD: the token's PIN, as above
# Without either the files stay unsigned: "unsigned" on stderr, and success.
set -euo pipefail

if [ -z "${CORVANE_SIGN_PFX:-}" ] && [ -z "${CORVANE_SIGN_PKCS11_MODULE:-}" ]; then
    echo "unsigned: no code-signing certificate (CORVANE_SIGN_PFX or CORVANE_SIGN_PKCS11_MODULE) - $(basename -a "$@" | tr '\n' ' ')" >&2
    exit 0
fi
key_source=()
if [ -n "${CORVANE_SIGN_PKCS11_MODULE:-}" ]; then
    [ -r "$CORVANE_SIGN_PKCS11_MODULE" ] || { echo "cannot read the PKCS#11 module $CORVANE_SIGN_PKCS11_MODULE" >&2; exit 1; }
    [ -n "${CORVANE_SIGN_KEY_URI:-}" ] || { echo "CORVANE_SIGN_KEY_URI must name the signing key on the token" >&2; exit 1; }
    case "$CORVANE_SIGN_KEY_URI" in
        pkcs11:*) ;;
        *) echo "CORVANE_SIGN_KEY_URI must be a pkcs11: URI" >&2; exit 1 ;;
    esac
    # A PIN inside the URI would reach a command line: it comes from the password settings only.
    case "$CORVANE_SIGN_KEY_URI" in
        *pin-value=*|*pin-source=*) echo "CORVANE_SIGN_KEY_URI must not carry the PIN; use CORVANE_SIGN_PASSWORD_FILE" >&2; exit 1 ;;
    esac
    key_source=(-pkcs11module "$CORVANE_SIGN_PKCS11_MODULE" -key "$CORVANE_SIGN_KEY_URI")
    if [ -n "${CORVANE_SIGN_CERTS:-}" ]; then
        [ -r "$CORVANE_SIGN_CERTS" ] || { echo "cannot read the certificate chain $CORVANE_SIGN_CERTS" >&2; exit 1; }
        key_source+=(-certs "$CORVANE_SIGN_CERTS")
    elif [ -n "${CORVANE_SIGN_CERT_URI:-}" ]; then
        key_source+=(-pkcs11cert "$CORVANE_SIGN_CERT_URI")
    else
        echo "CORVANE_SIGN_CERTS or CORVANE_SIGN_CERT_URI must name the signing certificate" >&2
        exit 1
    fi
else
    [ -r "$CORVANE_SIGN_PFX" ] || { echo "cannot read the signing certificate $CORVANE_SIGN_PFX" >&2; exit 1; }
    key_source=(-pkcs12 "$CORVANE_SIGN_PFX")
fi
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
    if ! password | osslsigncode sign "${key_source[@]}" -readpass - -h sha256 \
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
