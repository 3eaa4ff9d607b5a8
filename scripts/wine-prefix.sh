#!/usr/bin/env bash
# Makes the Wine prefix the Windows tests run in, once, in a cache outside the work tree, and
# prints its path. Keyed by Wine's version and this script, so either changing makes it anew.
# Wine has no Arial: Liberation Sans, with Arial's metrics, stands in for it.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v wine >/dev/null || { echo "wine-prefix: wine is not installed (run scripts/setup-debian.sh windows)" >&2; exit 1; }
cache=${KALMIRODE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalmirode}
key=$( (wine --version 2>/dev/null; cat "$0") | sha256sum | cut -c1-12)
prefix=$cache/wine-$key
if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    exit 0
fi
rm -rf "$prefix"
mkdir -p "$cache"

export WINEPREFIX="$prefix" WINEDEBUG=-all
# No Mono or Gecko: nothing here needs them, and Wine would offer to download them.
WINEDLLOVERRIDES="mscoree,mshtml=" wineboot --init >/dev/null 2>&1 \
    || { echo "wine-prefix: wineboot failed in $prefix" >&2; exit 1; }
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v Arial /t REG_SZ /d "Liberation Sans" /f >/dev/null 2>&1 \
    || { echo "wine-prefix: could not map Arial to Liberation Sans in $prefix" >&2; exit 1; }
wineserver --wait
touch "$prefix/.complete"
echo "$prefix"
