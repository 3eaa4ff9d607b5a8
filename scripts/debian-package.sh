#!/usr/bin/env bash
# Kalmirode as a distribution builds it, on this machine's Debian: the release tarball unpacked,
# packaging/debian/ copied in as its debian/, its build dependencies installed from Debian, and the
# source and binary packages built by dpkg-buildpackage without a network, the widget tests among
# the build; then lintian on both, pedantic and with its informational tags, autopkgtest on the
# installed package, and a second build from the same tarball in another folder, at another time,
# with another umask, locale and time zone, which must give the same bytes. The packages go to
# dist/debian/CODENAME/. Run as root or through sudo (the build dependencies, autopkgtest).
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "debian-package: $*" >&2; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

scripts/setup-debian.sh debian
tarball=$(scripts/release-tarball.sh)
version=$(basename "$tarball" .tar.xz)
version=${version#kalmirode-}
revision=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
[ "${revision%-*}" = "$version" ] || fail "packaging/debian/changelog is at $revision, the project at $version"
. /etc/os-release
out=dist/debian/${VERSION_CODENAME:-unknown}
work=$(mktemp -d /tmp/kalmirode-debian.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Builds in FOLDER, with the given environment, and leaves the results there.
build() { # FOLDER VARIABLE=VALUE ...
    local folder=$1
    shift
    mkdir -p "$folder"
    cp "$tarball" "$folder/kalmirode_$version.orig.tar.xz"
    tar -xf "$tarball" -C "$folder"
    cp -r "$folder/kalmirode-$version/packaging/debian" "$folder/kalmirode-$version/debian"
    # A build root has no network; as root the build gets none either.
    local offline=()
    [ "$(id -u)" -ne 0 ] || offline=(unshare --net)
    (cd "$folder/kalmirode-$version" && env "$@" "${offline[@]}" dpkg-buildpackage -us -uc) \
        >"$folder/build.log" 2>&1 || { tail -n 40 "$folder/build.log" >&2; fail "dpkg-buildpackage failed in $folder"; }
}

first=$work/first
mkdir -p "$first"
tar -xf "$tarball" -C "$first"
cp -r "$first/kalmirode-$version/packaging/debian" "$first/kalmirode-$version/debian"
$sudo env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q "$first/kalmirode-$version" >/dev/null
rm -rf "$first"
# Both builds at once: the second in another path, a little later, with a looser umask and another
# locale and time zone.
second=$work/second/a/longer/path
build "$first" LC_ALL=C.UTF-8 TZ=UTC &
first_build=$!
sleep 2
(umask 0002 && build "$second" LC_ALL=C TZ=Pacific/Kiritimati) &
second_build=$!
wait "$first_build" || fail "the first build failed"
wait "$second_build" || fail "the second build failed"

packages=()
for deb in "$first"/*.deb; do
    name=$(basename "$deb")
    cmp -s "$deb" "$second/$name" || fail "$name differs between the two builds (diffoscope tells how)"
    packages+=("$name")
done
echo "debian-package: both builds gave the same bytes: ${packages[*]}"

# The package follows the Debian Policy of Debian 13; Debian 12's lintian knows it only up to 4.6.2.
ours=$(sed -n 's/^Standards-Version: //p' packaging/debian/control)
known=$(python3 -c 'import json; print(json.load(open("/usr/share/lintian/data/debian-policy/releases.json"))["releases"][0]["version"])')
suppressed=()
if dpkg --compare-versions "$known" lt "$ours"; then
    echo "debian-package: this lintian knows the Debian Policy up to $known, the package follows $ours"
    suppressed=(--suppress-tags newer-standards-version)
fi
lintian --pedantic --info --display-experimental --fail-on error,warning,info,pedantic,experimental \
    "${suppressed[@]}" "$first"/kalmirode_*.changes

# On this machine itself ("null"), as root: autopkgtest installs the package, which goes again
# afterwards unless it was installed before.
installed=$(dpkg-query -W -f='${Status}' kalmirode 2>/dev/null || true)
status=0
$sudo autopkgtest "$first"/kalmirode_*_"$(dpkg --print-architecture)".deb "$first/kalmirode-$version" -- null || status=$?
[ "$installed" = "install ok installed" ] || $sudo dpkg --remove kalmirode >/dev/null
[ "$status" -eq 0 ] || fail "autopkgtest failed (status $status)"

mkdir -p "$out"
cp "$first"/kalmirode_"$version"* "$first"/kalmirode-dbgsym_*.deb "$out/"
echo "$out:" $(cd "$out" && ls)
