#!/usr/bin/env bash
# Times melvantra-import against ssconvert --merge-to (gnumeric) and pandas + xlsxwriter on
# the same benchmark files, in one run, with peak memory. Usage: compare_tools.sh [DATA_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
data=${1:-/tmp/melvantra-bench-data}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

export DEBIAN_FRONTEND=noninteractive
for p in gnumeric python3-pandas python3-xlsxwriter time; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        apt-get install -y -qq --no-install-recommends "$p" >/dev/null
done
[ -d "$data" ] || /usr/bin/python3 bench/gen_data.py --out "$data"
cmake --preset release >/dev/null && cmake --build --preset release --target melvantra-import >/dev/null

measure() {  # name, command...
    local name=$1; shift
    /usr/bin/time -f "%e %M" -o "$out/t" "$@" >/dev/null 2>"$out/err" || { cat "$out/err"; }
    read -r secs kb <"$out/t"
    printf '%-22s %8.2f s %8d MB\n' "$name" "$secs" $((kb / 1024))
    echo "$secs" >"$out/$name.s"
}

files=("$data"/*.csv)
measure melvantra-import build/release/app/melvantra-import -o "$out/m.xlsx" "${files[@]}"
measure pandas+xlsxwriter /usr/bin/python3 -c '
import sys, pandas as pd
frames = [pd.read_csv(f) for f in sys.argv[2:]]
pd.concat(frames).to_excel(sys.argv[1], index=False, engine="xlsxwriter")
' "$out/p.xlsx" "${files[@]}"
measure ssconvert ssconvert --merge-to="$out/s.xlsx" "${files[@]}"

m=$(cat "$out/melvantra-import.s")
awk -v m="$m" -v p="$(cat "$out/pandas+xlsxwriter.s")" -v s="$(cat "$out/ssconvert.s")" \
    'BEGIN { printf "ratios: ssconvert / melvantra = %.1f, pandas / melvantra = %.1f\n", s / m, p / m }'
