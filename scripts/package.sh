#!/usr/bin/env bash
# Builds the Debian package build/release/melvantra_*.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q 'install ok installed' ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq dpkg-dev >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release --target melvantra melvantra-import melvantra_docs
(cd build/release && cpack)
