#!/usr/bin/env bash
# Checks that every C++ file of the tree is laid out as .clang-format says; lists those that
# are not. Fix them with: clang-format -i FILE…
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(src app tests bench fuzz)
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- "${folders[@]/%//*.cpp}" "${folders[@]/%//*.h}")
else
    mapfile -t files < <(find "${folders[@]}" -name '*.cpp' -o -name '*.h' | sort)
fi
# One run over all of them; each finding starts with "FILE:LINE:COLUMN: ".
if ! report=$(clang-format --dry-run --Werror "${files[@]}" 2>&1); then
    echo "These files are not clang-formatted (run clang-format -i on them):" >&2
    grep -oE '^[^:]+:[0-9]+:[0-9]+: ' <<<"$report" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2 ||
        echo "$report" >&2
    exit 1
fi
echo "clang-format: ${#files[@]} files checked, all formatted"
