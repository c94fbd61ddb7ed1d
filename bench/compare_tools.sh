#!/usr/bin/env bash
# Times melvantra-import against ssconvert --merge-to (gnumeric) and pandas + xlsxwriter on
# the same benchmark files, in one run, with peak memory; then the first 150 files into one
# .csv (header once) against DuckDB at its defaults, both outputs checked against the files.
# Usage: compare_tools.sh [DATA_DIR]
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
# Node may come from elsewhere than Debian, with npm inside it: look for the commands.
{ command -v node && command -v npm; } >/dev/null ||
    apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null || true
# DuckDB's Node package, kept in the build tree, installed again only for another version.
# Without it the other rows still run.
node_prefix=build/bench-node
duckdb_version=1.5.6-r.1
duckdb=yes
grep -qsF "\"version\": \"$duckdb_version\"" \
    "$node_prefix/node_modules/@duckdb/node-api/package.json" ||
    npm install --prefix "$node_prefix" --no-audit --no-fund --loglevel=error \
        "@duckdb/node-api@$duckdb_version" >/dev/null || {
        echo "@duckdb/node-api@$duckdb_version did not install: no DuckDB row" >&2
        duckdb=
    }
[ -d "$data" ] || /usr/bin/python3 bench/gen_data.py --out "$data"
cmake --preset release >/dev/null &&
    cmake --build --preset release -j 2 --target melvantra-import >/dev/null

measure() {  # name, command...
    local name=$1; shift
    /usr/bin/time -f "%e %M" -o "$out/t" "$@" >/dev/null 2>"$out/err" || { cat "$out/err"; }
    read -r secs kb <"$out/t"
    printf '%-22s %8.2f s %8d MB\n' "$name" "$secs" $((kb / 1024))
    echo "$secs" >"$out/$name.s"
}

files=("$data"/*.csv)
echo "${#files[@]} files -> one .xlsx"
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

csv_files=("${files[@]:0:150}")
echo "${#csv_files[@]} files -> one .csv, header once"
measure melvantra-import-csv build/release/app/melvantra-import --header-once \
    -o "$out/m.csv" "${csv_files[@]}"
[ -z "$duckdb" ] ||
    measure duckdb node bench/duckdb_csv.mjs "$node_prefix" "$out/d.csv" "${csv_files[@]}"
check() {  # name, output: the same lines as the files, numbers compared as numbers
    printf '%-22s ' "$1"
    /usr/bin/python3 bench/csv_concat_check.py "${csv_files[@]}" "$2" || true
}
check melvantra-import "$out/m.csv"
[ -z "$duckdb" ] || {
    check duckdb "$out/d.csv"
    awk -v m="$(cat "$out/melvantra-import-csv.s")" -v d="$(cat "$out/duckdb.s")" \
        'BEGIN { printf "ratio: duckdb / melvantra = %.1f\n", d / m }'
}
