#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while, growing the corpus kept
# in fuzz/corpus/. Usage: fuzz/run.sh [SECONDS_PER_TARGET]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
export DEBIAN_FRONTEND=noninteractive
for p in clang-14 libfuzzer-14-dev; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
        apt-get install -y -qq "$p" >/dev/null
done
out=build/fuzz
mkdir -p "$out"
sources=(fuzz/targets.cpp src/filelist/filelist.cpp src/folderscan/addfolder.cpp
         src/platform/filesystem.cpp src/platform/errorreport.cpp src/sheethost/readers/textdecode.cpp src/sheethost/ticker.cpp
         src/sheethost/readers/textopen.cpp src/sheethost/cellstore.cpp src/import/utf8.cpp
         src/platform/unicodetext.cpp src/platform/memory.cpp fuzz/xlsxwrite.cpp src/sheethost/engine.cpp
         src/sheethost/sheetcells.cpp src/sheethost/xlsxsave.cpp src/sheethost/zipstream.cpp
         src/sheethost/workbooksave.cpp src/sheethost/numberformat.cpp
         src/sheethost/readers/zipread.cpp src/sheethost/readers/xmlstream.cpp
         src/sheethost/readers/xmlscan.cpp
         src/sheethost/readers/sheetbuilder.cpp src/sheethost/readers/xlsxread.cpp
         src/sheethost/readers/odsread.cpp src/sheethost/readers/compoundfile.cpp
         src/sheethost/readers/xlsread.cpp
         src/sheethost/readers/sourcefile.cpp)
flags=(-std=c++20 -O1 -g -Isrc -I. -D_GLIBCXX_ASSERTIONS -fsanitize=fuzzer,address,undefined)
libs=(-licuuc -lisal -lexpat -lpthread)
targets=${TARGETS:-textopen paths xlsxwrite workbook xls}
for target in $targets; do
    clang++-14 "${flags[@]}" "fuzz/${target}_fuzzer.cpp" "${sources[@]}" "${libs[@]}" -o "$out/$target"
    mkdir -p "fuzz/corpus/$target" "$out/$target-new"
    "$out/$target" -max_total_time="$seconds" -max_len=65536 -print_final_stats=1 \
        -artifact_prefix="$out/" "$out/$target-new" "fuzz/corpus/$target" 2>&1 | tail -20
    # Keep a minimal corpus that covers what the run found.
    "$out/$target" -merge=1 "fuzz/corpus/$target" "$out/$target-new" >/dev/null 2>&1
done
