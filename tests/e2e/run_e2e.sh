#!/usr/bin/env bash
# Runs the end-to-end test in a new X server. The X server itself has been seen to go away
# in the middle of a run on a loaded machine ("could not connect to display"), which says
# nothing about the program: such a run is tried once more on a new server, and the first
# attempt's failure is still printed. A failure that comes back is a failure.
# Usage: run_e2e.sh PROGRAM ARTIFACT_DIR
set -u
here=$(cd "$(dirname "$0")" && pwd)
attempt() {
    xvfb-run -a -s "-screen 0 1280x800x24" bash "$here/e2e_test.sh" "$@"
}
attempt "$@" && exit 0
echo "The first attempt failed (above); once more on a new X server." >&2
attempt "$@"
