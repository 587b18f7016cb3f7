#!/usr/bin/env bash
# Installs, with apt-get, the packages that the documents' install lines name
# and that this machine misses; nothing when none is missing. Then, with
# npm, the packages that package-lock.json pins.
#
# Usage: install.sh   (run from the project's root, as root)
set -euo pipefail

# Installs those of the PACKAGEs that are not installed.
install_missing() { # PACKAGE...
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' ||
            missing+=("$package")
    done
    if ((${#missing[@]})); then
        echo "installing: ${missing[*]}"
        if [[ -z ${apt_updated-} ]]; then
            apt-get update -q
            apt_updated=yes
        fi
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
    fi
}

# The list is read from the documents by cmark-gfm's parse, in Python, so
# those two come first. CONTRIBUTING.md's install line names them too.
install_missing python3 cmark-gfm

packages=$(PYTHONPATH=. python3 .ci/packages.py)
mapfile -t packages <<<"$packages"
install_missing "${packages[@]}"
echo "installed: every package of the documents' install lines"

# The compiler that the hand-out's pages carry, at the version and with the
# integrity that package-lock.json pins, into node_modules: with the
# machine's npm, or else Debian's (whose nodejs a machine's own Node.js may
# conflict with, so it is not asked for where npm runs).
command -v npm >/dev/null || install_missing nodejs npm
npm ci --ignore-scripts --no-audit --no-fund
echo "installed: the npm packages of package-lock.json"
