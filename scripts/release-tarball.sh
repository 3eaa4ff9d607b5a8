#!/usr/bin/env bash
# The release tarball, dist/kalmirode-VERSION.tar.xz, from the commit checked out: everything to
# build and test the program, the same to the byte from the same commit. Its version is the
# project's, from CMakeLists.txt. Prints its path.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(kalmirode VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "release-tarball: no version in CMakeLists.txt" >&2; exit 1; }
# The work tree may belong to another user than the one running this (as in the Debian 13 root).
git() { command git -c safe.directory="$PWD" "$@"; }
[ -z "$(git status --porcelain --untracked-files=no)" ] \
    || echo "release-tarball: uncommitted changes are not in the tarball, which is made of HEAD" >&2
mkdir -p dist
tarball=dist/kalmirode-$version.tar.xz
# Git gives every file the commit's time and a fixed owner and mode; xz on one thread packs the
# same bytes the same way.
git archive --format=tar --prefix="kalmirode-$version/" HEAD | xz -9 --threads=1 >"$tarball"
echo "$tarball"
