# Shared by the package tests: named cases, one line per result on stdout, nothing on stderr.
FAILED=0
CURRENT=""

case_start() { CURRENT=$1; CASE_FAILED=0; }
case_end() {
    if [ "$CASE_FAILED" -eq 0 ]; then echo "PASS $CURRENT"; else echo "FAIL $CURRENT"; FAILED=1; fi
}
fail() { echo "  $CURRENT: $*"; CASE_FAILED=1; }
expect() {  # expect DESCRIPTION COMMAND...
    local what=$1; shift
    if ! "$@" >/dev/null 2>&1; then fail "$what"; fi
}
expect_not() {
    local what=$1; shift
    if "$@" >/dev/null 2>&1; then fail "$what"; fi
}
# Polls COMMAND until it succeeds or SECONDS pass.
wait_for() {
    local seconds=$1; shift
    local end=$((SECONDS + seconds))
    until "$@" >/dev/null 2>&1; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.2
    done
}
finish() {
    if [ "$FAILED" -ne 0 ]; then echo "some package tests FAILED"; exit 1; fi
}
