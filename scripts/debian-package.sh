#!/usr/bin/env bash
# Kalmirode as a distribution builds it, for this machine's Debian release: in a clean build root
# made with mmdebstrap (Debian's buildd set: essential packages and build-essential) the release
# tarball is unpacked, packaging/debian/ copied in as its debian/, only its build dependencies
# installed, and the source and binary packages built by dpkg-buildpackage without a network, the
# widget tests among the build. The same tarball is built a second time beside it, in another
# folder, a little later, with another umask, locale and time zone, and both builds must give the
# same bytes. Then lintian checks both packages, pedantic and with its informational tags, and
# autopkgtest tests the package installed in the build root. The packages go
# to dist/debian/CODENAME/. Runs as root (through sudo otherwise): the build root needs it.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/build-twice.sh

fail() { echo "debian-package: $*" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$@"
fi

scripts/setup-debian.sh debian
tarball=$(scripts/release-tarball.sh)
version=$(basename "$tarball" .tar.xz)
version=${version#kalmirode-}
revision=$(dpkg-parsechangelog -l packaging/debian/changelog -S Version)
[ "${revision%-*}" = "$version" ] || fail "packaging/debian/changelog is at $revision, the project at $version"
. /etc/os-release
suite=${VERSION_CODENAME:?this Debian names no release in /etc/os-release}
out=dist/debian/$suite
work=$(mktemp -d /tmp/kalmirode-debian.XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root

# Runs a command in the build root, with /proc and /dev as a build needs them; with --offline, also
# without a network, as a distribution's build root has none.
in_root() { # [--offline] COMMAND ...
    local namespaces=(--mount --pid --fork)
    if [ "$1" = --offline ]; then
        namespaces+=(--net)
        shift
    fi
    unshare "${namespaces[@]}" --kill-child --propagation private /bin/sh -eu -c '
        root=$1; shift
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root "$@"
    ' in_root "$root" "$@"
}

echo "debian-package: making a clean build root for $suite" >&2
mmdebstrap --quiet --variant=buildd "$suite" "$root" >"$work/mmdebstrap.log" 2>&1 \
    || { tail -n 20 "$work/mmdebstrap.log" >&2; fail "mmdebstrap failed"; }

# Unpacks the tarball into FOLDER of the build root, beside it the tarball as the original source.
unpack() { # FOLDER
    mkdir -p "$root$1"
    cp "$tarball" "$root$1/kalmirode_$version.orig.tar.xz"
    tar -xf "$tarball" -C "$root$1"
    cp -r "$root$1/kalmirode-$version/packaging/debian" "$root$1/kalmirode-$version/debian"
}
first=/build/kalmirode
second=/build/elsewhere/in/a/longer/path
unpack "$first"
unpack "$second"
# The build dependencies come from the network, as they would from a distribution's mirror.
rm -f "$root/etc/resolv.conf"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
in_root /bin/sh -c 'apt-get update -q && exec env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q "$1"' \
    build-dep "$first/kalmirode-$version" >"$work/build-dep.log" 2>&1 || { tail -n 20 "$work/build-dep.log" >&2; fail "installing the build dependencies failed"; }

# Builds in FOLDER of the build root, with the given umask and environment.
build() { # FOLDER UMASK VARIABLE=VALUE ...
    local folder=$1 mask=$2
    shift 2
    in_root --offline /bin/sh -c 'umask "$1"; cd "$2" && shift 2 && exec env "$@" dpkg-buildpackage -us -uc' \
        build "$mask" "$folder/kalmirode-$version" "$@" >"$root$folder/build.log" 2>&1 \
        || { tail -n 40 "$root$folder/build.log" >&2; fail "dpkg-buildpackage failed in $folder"; }
}
# As a distribution's build daemons do, with as many jobs as there are cores.
parallel=DEB_BUILD_OPTIONS=parallel=$(nproc)
build_twice "$first" "$second" "$parallel" || fail "a build failed (its log ends above)"

packages=()
for deb in "$root$first"/*.deb; do
    name=$(basename "$deb")
    cmp -s "$deb" "$root$second/$name" || fail "$name differs between the two builds (diffoscope tells how)"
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
lintian --pedantic --info --fail-on error,warning,info,pedantic "${suppressed[@]}" "$root$first"/kalmirode_*.changes

# In the build root itself ("null"), which autopkgtest may change as it likes: it installs the
# package and what its test needs.
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q autopkgtest >"$work/autopkgtest.log" 2>&1 \
    || { tail -n 20 "$work/autopkgtest.log" >&2; fail "installing autopkgtest in the build root failed"; }
# D-Bus, which the test's session runs on, wants the machine to have an id.
python3 -c 'import uuid; print(uuid.uuid4().hex)' >"$root/etc/machine-id"
binary=$(cd "$root$first" && echo kalmirode_*_"$(dpkg --print-architecture)".deb)
in_root autopkgtest "$first/$binary" "$first/kalmirode-$version" -- null || fail "autopkgtest failed"

# What a software centre gets of the package: AppStream's compose turns the installed files into
# the catalogue's component, with its icon, as the archive's generator does.
dpkg-deb -x "$root$first/$binary" "$work/installed"
appstreamcli compose --no-color --origin=kalmirode --result-root="$work/catalogue" "$work/installed" \
    >"$work/compose.log" 2>&1 || { cat "$work/compose.log" >&2; fail "appstreamcli compose failed"; }
catalogue=$(find "$work/catalogue" -name 'kalmirode.xml.gz')
[ -n "$catalogue" ] && zgrep -q '<id>org.kalmirode.Kalmirode</id>' "$catalogue" \
    || { cat "$work/compose.log" >&2; fail "the catalogue holds no org.kalmirode.Kalmirode"; }
for size in 64x64 128x128; do
    [ -n "$(find "$work/catalogue" -path "*/icons/*/$size/org.kalmirode.Kalmirode.png")" ] \
        || fail "the catalogue has no $size icon"
done
echo "debian-package: the software centres' catalogue has the component with its icons"

mkdir -p "$out"
cp "$root$first"/kalmirode_"$version"* "$root$first"/kalmirode-dbgsym_*.deb "$out/"
# What was made here belongs to the work tree's owner.
owner=$(stat -c %u:%g .)
chown -R "$owner" dist
echo "$out:" $(cd "$out" && ls)
