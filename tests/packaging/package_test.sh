#!/usr/bin/env bash
# Builds the Debian package from a build tree and checks it as a user and Debian's tools
# would: its files, its version, the manual pages, the menu entry, the AppStream data, the
# shell completion, and lintian.
# Usage: package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null) ||
    fail "cpack did not build the package"
deb=$(ls "$work"/out/melvantra_*.deb)
root=$work/root
dpkg-deb -x "$deb" "$root"

# ---- The version: the project's, in the package, both programs and the changelog ----
[ "$(dpkg-deb -f "$deb" Version)" = "$version-1" ] || fail "package version $(dpkg-deb -f "$deb" Version)"
for program in melvantra melvantra-import; do
    [ -L "$root/usr/bin/$program" ] || fail "no /usr/bin/$program"
    out=$("$root/usr/lib/melvantra/$program" --version) || fail "$program --version failed"
    [ "$out" = "$program $version" ] || fail "$program --version says: $out"
done
zcat "$root/usr/share/doc/melvantra/changelog.Debian.gz" | head -1 | grep -q "^melvantra ($version-1) " ||
    fail "the changelog's last entry is not $version-1"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/example.melvantra.Melvantra.metainfo.xml" ||
    fail "the metainfo's last release is not $version"

# ---- Documentation: copyright in the machine-readable format, manual pages ----
copyright=$root/usr/share/doc/melvantra/copyright
head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "copyright is not machine-readable"
grep -qx 'Copyright: .* Melvantra developers' "$copyright" || fail "no copyright holder"
for page in melvantra melvantra-import; do
    file=$root/usr/share/man/man1/$page.1.gz
    [ -f "$file" ] || fail "no manual page $page(1)"
    warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man $page warns: $warnings"
    text=$(MANWIDTH=80 man -l "$file" 2>/dev/null)
    for heading in SYNOPSIS OPTIONS 'EXIT STATUS' EXAMPLES; do
        grep -q "^$heading" <<<"$text" || fail "$page(1) has no $heading"
    done
    # Every option the program's help names is in its page.
    for option in $("$root/usr/lib/melvantra/$page" --help | grep -oE '(^|[ ,])--?[a-z0-9][a-z0-9-]*' | tr -d ' ,' | sort -u); do
        grep -qe "$option" <<<"$text" || fail "$page(1) does not describe $option"
    done
done
grep -q 'Kelvarin.ini' <<<"$(MANWIDTH=80 man -l "$root/usr/share/man/man1/melvantra.1.gz")" ||
    fail "melvantra(1) does not say where the settings live"

# ---- The menu entry opens the files we read ----
entry=$root/usr/share/applications/melvantra.desktop
grep -qx 'Exec=melvantra %F' "$entry" || fail "the menu entry does not pass files"
for type in text/csv text/tab-separated-values text/plain \
    application/vnd.openxmlformats-officedocument.spreadsheetml.sheet \
    application/vnd.ms-excel.sheet.macroEnabled.12 \
    application/vnd.oasis.opendocument.spreadsheet application/vnd.ms-excel; do
    grep -q "^MimeType=.*$type;" "$entry" || fail "the menu entry does not declare $type"
done
appstreamcli validate --no-net "$root/usr/share/metainfo/example.melvantra.Melvantra.metainfo.xml" >/dev/null ||
    fail "appstreamcli rejects the metainfo"

# ---- Shell completion ----
completion=$root/usr/share/bash-completion/completions/melvantra-import
[ -f "$completion" ] || fail "no bash completion"
bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    cd "$2"
    complete_line() {
        COMP_LINE=$1; COMP_POINT=${#COMP_LINE}
        read -ra COMP_WORDS <<<"$COMP_LINE"
        [[ $COMP_LINE == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _melvantra_import
        echo "${COMPREPLY[*]}"
    }
    [ "$(complete_line "melvantra-import --source-column ")" = "name path" ] || exit 11
    [ "$(complete_line "melvantra-import --rep")" = "--report" ] || exit 12
    [ "$(complete_line "melvantra-import --files-sheet us")" = "usr" ] || exit 13
' _ "$completion" "$root" || fail "bash completion (case $?)"

# ---- lintian: no errors, no warnings but those listed here with their reason ----
allowed=(
    # The package is built outside Debian's archive: there is no bug asking for it to close.
    initial-upload-closes-no-bugs
)
lintian --allow-root --fail-on error,warning --display-level '>=warning' \
    --suppress-tags "$(IFS=,; echo "${allowed[*]}")" "$deb" || fail "lintian"
echo "package $(basename "$deb") checked"
