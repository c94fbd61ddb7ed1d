#!/usr/bin/env bash
# Installs the Debian packages the program, its tests and benchmarks need. Idempotent: does
# nothing when they are all there already.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-image-formats-plugins fonts-liberation
    libxlsxwriter-dev libisal-dev zlib1g-dev libicu-dev libexpat1-dev
    libixion-dev libboost-dev  # the formula engine; its headers need Boost's intrusive_ptr
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    xvfb xauth xdotool x11-apps imagemagick xdg-utils libfile-mimeinfo-perl shared-mime-info file
    python3 python3-openpyxl python3-xlsxwriter python3-xlib unzip libreoffice-calc-nogui locales
    gnumeric  # its ssconvert writes sources of the differential test
    dpkg-dev lintian appstream man-db bash-completion
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests check that results do not change with the locale.
for loc in tr_TR de_DE; do
    if ! locale -a 2>/dev/null | grep -qi "^${loc}\.utf-\?8$"; then
        localedef -i "$loc" -f UTF-8 "${loc}.UTF-8"
    fi
done
