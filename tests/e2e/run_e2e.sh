#!/usr/bin/env bash
# Runs the end-to-end test in an X server of its own. Xvfb picks a free display itself and
# names it only once it accepts connections (-displayfd), so a test never races another
# server for a display number nor starts before its server is up; -noreset keeps it from
# starting over whenever its last client leaves, which refused the next program started
# in that moment ("could not connect to display"). A run whose server went
# away, or that failed in any other way, is tried once more on a new server; the first
# failure is still printed, and a failure that comes back is a failure.
# Usage: run_e2e.sh PROGRAM ARTIFACT_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)

attempt() {
    local named xpid display status
    named=$(mktemp)
    Xvfb -displayfd 3 -noreset -screen 0 1280x800x24 -nolisten tcp 3>"$named" 2>/dev/null &
    xpid=$!
    for _ in $(seq 300); do
        [ -s "$named" ] && break
        kill -0 "$xpid" 2>/dev/null || break
        sleep 0.1
    done
    display=$(tr -d '[:space:]' <"$named")
    rm -f "$named"
    if [ -z "$display" ]; then
        echo "Xvfb did not start" >&2
        kill "$xpid" 2>/dev/null
        return 2
    fi
    DISPLAY=:$display XAUTHORITY=/dev/null bash "$here/e2e_test.sh" "$@"
    status=$?
    if ! kill -0 "$xpid" 2>/dev/null; then
        echo "The X server went away during the run." >&2
        status=2
    fi
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null
    return "$status"
}

attempt "$@" && exit 0
echo "The first attempt failed (above); once more on a new X server." >&2
attempt "$@"
