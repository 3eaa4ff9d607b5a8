#!/usr/bin/env bash
# Debian 13 beside this machine's Debian 12: a root made from Debian's packages, once, into a
# cache outside the work tree, and commands run inside it on this work tree.
#   scripts/debian13.sh root           makes the root if needed and prints its path
#   scripts/debian13.sh run CMD ...    runs CMD in the root, in the work tree (mounted at /src)
# The root is entered with pivot_root in mount and PID namespaces of its own, so that programs
# inside may make user namespaces (the screen reader's test does), which a chroot refuses. Its
# build folders are its own, so that a build here and one in the root never mix.
# The root is keyed by what makes it: the suite, its package sources and what mmdebstrap puts in;
# the project's own set-up script installs the packages, and tops them up at each build. A root
# without its completion stamp is a half-made one and is removed, never used. Run as root or
# through sudo; what a command in the root leaves in the work tree belongs to the work tree's
# owner, as if they had made it themselves.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() { echo "debian13: $*" >&2; exit 1; }

if [ "$(id -u)" -ne 0 ]; then
    exec sudo "$0" "$@"
fi

mirror=http://deb.debian.org/debian
suite=trixie
sources="deb $mirror $suite main
deb $mirror $suite-updates main
deb http://deb.debian.org/debian-security $suite-security main
deb-src $mirror $suite main
deb-src http://deb.debian.org/debian-security $suite-security main"
include=ca-certificates,sudo,mount
cache=${KALMIRODE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kalmirode}
key=$(printf '%s\n' "$suite" "$sources" "$include" | sha256sum | cut -c1-12)
root=$cache/debian13-$key
builds=$cache/debian13-builds-$key
build_folders="build build-debug build-sanitize build-windows build-web"

# Runs "$@" inside $root with the work tree at /src and the root's own build folders.
enter() {
    for folder in $build_folders; do mkdir -p "$builds/$folder" "$folder"; done
    unshare --mount --pid --fork --kill-child --propagation private /bin/sh -eu -c '
        root=$1 builds=$2 work=$3 cache=$4 build_folders=$5; shift 5
        mount --bind "$root" "$root"
        mount --rbind /dev "$root/dev"
        mount --rbind /sys "$root/sys"
        mount -t proc proc "$root/proc"
        mount -t tmpfs -o mode=1777 tmpfs "$root/tmp"
        mount -t tmpfs -o mode=755 tmpfs "$root/run"
        mkdir -p "$root/run/user" "$root/src"
        cp /etc/resolv.conf "$root/etc/resolv.conf"
        # The certificates this machine trusts, for npm in the root: it fetches the browser tests driver.
        cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/host-certificates.crt"
        mount --bind "$work" "$root/src"
        # The caches (Qt for Windows, the Wine prefix) are kept beside those of the host, by their keys.
        mkdir -p "$root/root/.cache/kalmirode"
        mount --bind "$cache" "$root/root/.cache/kalmirode"
        for folder in $build_folders; do
            mount --bind "$builds/$folder" "$root/src/$folder"
        done
        mkdir -p "$root/.old-root"
        cd "$root"
        pivot_root . .old-root
        umount -l /.old-root
        cd /src
        exec env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME=/root LANG=C.UTF-8 TERM="${TERM:-dumb}" NODE_EXTRA_CA_CERTS=/etc/ssl/host-certificates.crt \
            ${CI:+CI=$CI} "$@"
    ' enter "$root" "$builds" "$(pwd)" "$cache" "$build_folders" "$@"
}

# Everything in the work tree that the root's commands made (they run as root), such as dist/ and
# the arm64 build folder, goes to the work tree's owner. The root's own build folders live in the
# cache; only the empty folders they are mounted on stay here.
give_back() {
    local owner
    owner=$(stat -c %u:%g .)
    [ "$owner" != 0:0 ] || return 0
    find . -xdev -path ./.git -prune -o -uid 0 -print0 | xargs -0r chown -h "$owner"
}

make_root() {
    [ -f "$root/.complete" ] && return 0
    rm -rf "$root" "$builds"
    mkdir -p "$cache"
    command -v mmdebstrap >/dev/null || {
        env DEBIAN_FRONTEND=noninteractive apt-get update -q
        env DEBIAN_FRONTEND=noninteractive apt-get install -y -q mmdebstrap
    }
    echo "Making a Debian 13 root in $root; this takes a few minutes." >&2
    mmdebstrap --variant=apt --include="$include" "$suite" "$root" - <<EOF \
        || fail "mmdebstrap failed"
$sources
EOF
    # What the Windows build and the browser edition need, installed by the project's own script.
    # The tests' packages come with the first `./build.sh test` in the root, so that CI builds Qt
    # for Windows and the browser edition meanwhile.
    enter scripts/setup-debian.sh windows || fail "installing the Windows packages failed"
    enter scripts/setup-debian.sh web || fail "installing the browser edition's packages failed"
    touch "$root/.complete"
}

case "${1:-}" in
    root)
        make_root
        echo "$root"
        ;;
    run)
        shift
        [ $# -gt 0 ] || fail "usage: $0 run CMD ..."
        make_root
        status=0
        enter "$@" || status=$?
        give_back
        exit "$status"
        ;;
    *)
        echo "usage: $0 root | run CMD ..." >&2
        exit 2
        ;;
esac
