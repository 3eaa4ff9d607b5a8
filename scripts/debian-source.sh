#!/usr/bin/env bash
# Fetches and unpacks Debian's source of PACKAGE at VERSION into FOLDER, from this machine's own
# package sources read as source entries, with apt's lists for them in FOLDER: this machine's apt
# sources stay as they are.
#   scripts/debian-source.sh PACKAGE VERSION FOLDER
set -euo pipefail
package=$1 version=$2 work=$3

apt=$work/apt
mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/sources.list.d"
for sources in /etc/apt/sources.list.d/*.sources; do
    if [ -f "$sources" ]; then
        sed 's/^Types:.*/Types: deb-src/' "$sources" >"$apt/sources.list.d/$(basename "$sources")"
    fi
done
touch "$apt/sources.list"
if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p; /^deb-src /p' /etc/apt/sources.list | sort -u >"$apt/sources.list"
fi
private_apt=(-o "Dir::Etc::SourceList=$apt/sources.list" -o "Dir::Etc::SourceParts=$apt/sources.list.d"
             -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache" -o Debug::NoLocking=true)
apt-get "${private_apt[@]}" update -q
cd "$work" && apt-get "${private_apt[@]}" source -q "$package=$version"
