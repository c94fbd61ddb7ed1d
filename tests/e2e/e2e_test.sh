#!/usr/bin/env bash
# The real program in a real X server, driven as a person would with xdotool: start with
# files and a folder given on the command line; load the samples, drag one item, import,
# save through Save As, read the workbook back with an independent reader; click options,
# remove items and drag during a run, then check what the run imported; then close the
# main window in the middle of a long import.
# Usage (under xvfb-run): e2e_test.sh PROGRAM ARTIFACT_DIR
set -euo pipefail
program=$1
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$artifacts"
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/config QT_QPA_PLATFORMTHEME=generic XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAILED: $*" >&2
    # What the program said, which a crash or a sanitizer report leaves behind.
    if [ -s "$work/out.log" ]; then
        echo "--- the program's output:" >&2
        tail -n 40 "$work/out.log" >&2
    fi
    exit 1
}
# A visible window whose name matches and that is not one of the others given, waiting up
# to 50 s for it (WAIT_TRIES times 0.2 s: a sanitizer build imports far more slowly).
window() {
    local name=$1 id
    shift
    for _ in $(seq "${WAIT_TRIES:-250}"); do
        for id in $(xdotool search --onlyvisible --name "$name" 2>/dev/null || true); do
            [[ " $* " == *" $id "* ]] || { echo "$id"; return; }
        done
        sleep 0.2
    done
    fail "no window named $name"
}
origin() { eval "$(xdotool getwindowgeometry --shell "$1")"; echo "$X $Y"; }
click() { xdotool mousemove "$1" "$2" click 1; sleep 0.4; }
close_window() { /usr/bin/python3 "$here/closewindow.py" "$1"; }
start() {
    # The previous program's windows must be gone first, or its main window, still closing,
    # would be taken for the new one's.
    for _ in $(seq 300); do
        [ -z "$(xdotool search --onlyvisible --name '^Melvantra$' 2>/dev/null)" ] && break
        sleep 0.1
    done
    "$program" "$@" >"$work/out.log" 2>&1 &
    pid=$!
    main=$(window '^Melvantra$')
    sleep 0.5
    read -r mx my < <(origin "$main")
}

# Waits until a window has looked the same for a second and a half (a list still filling
# changes its scroll bar), up to a minute: a fixed pause is too short on a busy machine.
settle() {
    local last="" now same=0
    for _ in $(seq 120); do
        now=$(import -window "$1" rgb:- 2>/dev/null | md5sum)
        if [ "$now" = "$last" ]; then
            same=$((same + 1))
            [ "$same" -ge 3 ] && return
        else
            same=0
        fi
        last=$now
        sleep 0.5
    done
    fail "the window did not settle"
}

save_as() {  # WINDOW X Y PATH
    click $(($2 + 20)) $(($3 + 8)); sleep 0.6; click $(($2 + 50)) $(($3 + 32))
    local dialog
    dialog=$(window '^Save As$')
    xdotool windowfocus "$dialog"
    xdotool key ctrl+a; xdotool type --delay 5 "$4"; xdotool key Return
    for _ in $(seq 100); do [ -s "$4" ] && break; sleep 0.2; done
    [ -s "$4" ] || fail "Save As wrote nothing to $4"
}

# ---- Case 0: files and folders given at start are added in order, as if dropped ----
mkdir -p "$work/open/more/sub"
echo "b,1" >"$work/open/b.csv"
echo "a,1" >"$work/open/a.csv"
echo "c,1" >"$work/open/more/c.csv"
echo "d,1" >"$work/open/more/sub/d.csv"
cd "$work/open"
# Relative and absolute paths, a folder, a file again (a drop lists it twice too) and one
# that is not there (left out, as from a drop).
start b.csv "$work/open/a.csv" more ./a.csv missing.csv
cd - >/dev/null
sleep 0.5
import -window "$main" "$artifacts/main-window-opened-with.png"
click $((mx + 268)) $((my + 398))           # Start Importing
book=$(window '^Book')
read -r bx by < <(origin "$book")
save_as "$book" "$bx" "$by" "$work/opened.xlsx"
dump=$(/usr/bin/python3 "$here/../support/readxlsx.py" "$work/opened.xlsx")
expected=$'sheet Sheet1 active\n1/1:s:b\n1/2:n:1.0\n2/1:s:a\n2/2:n:1.0\n3/1:s:c\n3/2:n:1.0\n4/1:s:d\n4/2:n:1.0\n5/1:s:a\n5/2:n:1.0'
[ "$dump" = "$expected" ] || fail "the files given at start were not listed in order: $dump"
close_window "$(window 'opened.xlsx')"
close_window "$main"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
pid=

# ---- Case 1: samples, a drag, an import, Save As ----
start
click $((mx + 400)) $((my + 230))          # Load Sample/Example Files
question=$(window '^Melvantra$' "$main")
xdotool windowfocus "$question"; xdotool key Escape; sleep 0.5   # No: open nothing
import -window "$main" "$artifacts/main-window.png"

# Drag the first item two places down, slowly.
xdotool mousemove $((mx + 100)) $((my + 34)) mousedown 1
for dy in 38 42 46 50 54 58 62; do xdotool mousemove $((mx + 100)) $((my + dy)); sleep 0.1; done
xdotool mouseup 1; sleep 0.3
import -window "$main" "$artifacts/main-window-reordered.png"

click $((mx + 268)) $((my + 398))           # Start Importing
book=$(window '^Book1')
sleep 0.5
import -window "$book" "$artifacts/workbook-window.png"
read -r bx by < <(origin "$book")
click $((bx + 20)) $((by + 8))              # File
sleep 0.6                                   # a sanitizer build opens menus slowly
click $((bx + 50)) $((by + 32))             # Save As…
dialog=$(window '^Save As$')
xdotool windowfocus "$dialog"
xdotool key ctrl+a; xdotool type --delay 5 "$work/result.xlsx"; xdotool key Return
for _ in $(seq 50); do [ -s "$work/result.xlsx" ] && break; sleep 0.2; done
[ -s "$work/result.xlsx" ] || fail "Save As wrote nothing"
cp "$work/result.xlsx" "$artifacts/result.xlsx"
dump=$(/usr/bin/python3 "$here/../support/readxlsx.py" "$work/result.xlsx")
grep -qx 'sheet Sheet1 active' <<<"$dump" || fail "no Sheet1: $dump"
# The dragged order: product codes, sales, customers, sensor log, report.
grep -qx '1/1:s:Code' <<<"$dump" || fail "product codes not first"
grep -qx '5/1:s:Order ID' <<<"$dump" || fail "sales not second"
grep -qx '18/1:s:Customer No' <<<"$dump" || fail "customers not third"
grep -qx '22/7:s:Multi-line note:\\nfirst order in May' <<<"$dump" || fail "multi-line cell lost"
grep -qx '19/2:s:Jürgen Müller' <<<"$dump" || fail "UTF-8 text lost"

close_window "$(window 'result.xlsx')"      # saved: closes without a question
close_window "$main"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
! kill -0 "$pid" 2>/dev/null || fail "the program did not end when its windows closed"
pid=

# ---- Case 2: option buttons, removal, and a run that ignores changes made while it runs ----
ini=$XDG_CONFIG_HOME/Kelvarin.ini
mkdir -p "$work/parts"
for n in $(seq -w 1 8000); do echo "part_$n" >"$work/parts/part_$n.csv"; done
: >"$work/parts/part_0000.csv"               # an empty file first costs no other file a row
start
click $((mx + 60)) $((my + 276))            # the selected "Import all text files to one sheet"
grep -qx 'Option4=True' "$ini" || fail "clicking the selected option changed it: $(cat "$ini")"
grep -qx 'Option3=False' "$ini" || fail "Option3 not stored: $(cat "$ini")"
click $((mx + 400)) $((my + 230))          # Load Sample/Example Files
question=$(window '^Melvantra$' "$main")
xdotool windowfocus "$question"; xdotool key Escape; sleep 0.5
click $((mx + 100)) $((my + 48))            # the second item, product codes
xdotool key Delete; sleep 0.2; xdotool key Delete; sleep 0.2   # then the one that moved up
import -window "$main" "$artifacts/main-window-removed.png"
click $((mx + 268)) $((my + 398))           # Start Importing
book=$(window '^Book')
read -r bx by < <(origin "$book")
save_as "$book" "$bx" "$by" "$work/removed.xlsx"
dump=$(/usr/bin/python3 "$here/../support/readxlsx.py" "$work/removed.xlsx")
grep -qx '1/1:s:Customer No' <<<"$dump" || fail "customers not first after removal"
! grep -q ':s:Code$' <<<"$dump" || fail "product codes still listed"
! grep -q ':s:Order ID$' <<<"$dump" || fail "sales still listed: the second Delete took the wrong item"
close_window "$(window 'removed.xlsx')"

click $((mx + 136)) $((my + 230))           # Clear List
click $((mx + 400)) $((my + 196))           # Add All Text File(s) In Folder
prompt=$(window '^Melvantra$' "$main")
xdotool windowfocus "$prompt"; xdotool key ctrl+a; xdotool type csv; xdotool key Return
picker=$(window '^Please select folder:$')
xdotool windowfocus "$picker"; xdotool key ctrl+a; xdotool type --delay 5 "$work/parts"; xdotool key Return
settle "$main"                              # every file listed before the click
xdotool mousemove $((mx + 268)) $((my + 398)) click 1   # Start Importing
sleep 0.3
# While it runs: drag items the run has not reached yet (at the end of the list) and
# choose "Left to right".
click $((mx + 100)) $((my + 34))
xdotool key End; sleep 0.2
xdotool mousemove $((mx + 100)) $((my + 111)) mousedown 1
for dy in 125 139 153; do xdotool mousemove $((mx + 100)) $((my + dy)); sleep 0.05; done
xdotool mouseup 1
import -window "$main" "$artifacts/main-window-during-run.png"
click $((mx + 240)) $((my + 316))           # Left to right
[ -z "$(xdotool search --onlyvisible --name '^Book' 2>/dev/null)" ] || fail "the run ended before the changes"
book=$(WAIT_TRIES=750 window '^Book')
read -r bx by < <(origin "$book")
save_as "$book" "$bx" "$by" "$work/parts.xlsx"
/usr/bin/python3 - "$work/parts.xlsx" <<'PY' || fail "the run did not import the list as it was at the click"
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
values = [row[0] for row in ws.iter_rows(values_only=True)]
assert ws.max_column == 1, ws.max_column
assert values == [None] + ["part_%04d" % n for n in range(1, 8001)], values[:5]
PY
grep -qx 'Option2=True' "$ini" || fail "the click during the run was not stored"
close_window "$(window 'parts.xlsx')"
close_window "$main"
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
pid=

# ---- Case 3: closing the main window ends a long import at once ----
mkdir -p "$work/big"
seq 1 1000000 | sed "s/.*/&,row &,&.25/" >"$work/big/part01.csv"
for f in 02 03 04 05 06 07 08 09 10 11 12; do cp "$work/big/part01.csv" "$work/big/part$f.csv"; done
start
click $((mx + 400)) $((my + 196))          # Add All Text File(s) In Folder
prompt=$(window '^Melvantra$' "$main")
xdotool windowfocus "$prompt"; xdotool key ctrl+a; xdotool type csv; xdotool key Return
picker=$(window '^Please select folder:$')
xdotool windowfocus "$picker"; xdotool key ctrl+a; xdotool type --delay 5 "$work/big"; xdotool key Return
settle "$main"
xdotool mousemove $((mx + 268)) $((my + 398)) click 1   # Start Importing
sleep 0.5
kill -0 "$pid" 2>/dev/null || fail "the program ended before it was closed"
import -window "$main" "$artifacts/main-window-importing.png"
# Twelve files of a million rows each take seconds: the run must still be going.
[ -z "$(xdotool search --onlyvisible --name '^Book' 2>/dev/null)" ] || fail "the import ended too soon"
closed=$(date +%s%N)
close_window "$main"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
! kill -0 "$pid" 2>/dev/null || fail "the program did not end when closed during an import"
took=$((($(date +%s%N) - closed) / 1000000))
echo "ended ${took} ms after the close"
[ "$took" -lt 3000 ] || fail "ending took ${took} ms"
pid=
echo "1 passed, 0 failed"
