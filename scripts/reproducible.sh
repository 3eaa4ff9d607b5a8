#!/usr/bin/env bash
# Whether the cross-built packages are the same to the byte however they are built: the release
# tarball is built twice, side by side, the second time in a longer path, two seconds later, with
# another umask, locale and time zone, as reprotest varies them, and every file the build hands
# out must come out the same. Both builds take SOURCE_DATE_EPOCH from the Debian changelog, as
# dpkg-buildpackage does.
#   scripts/reproducible.sh arm64     the Raspberry Pi package, with this Debian's arm64 Qt
#   scripts/reproducible.sh windows   kalmirode.exe, the installer and the zip, with Qt for Windows
# Prints each file's checksum; on a difference, what differs (diffoscope's report where installed).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/build-twice.sh

case "${1:-}" in
    arm64)
        configure=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake")
        targets=(kalmirode kalmirode_compressed_docs)
        # CPack gives the package's members the modes its umask leaves: it always runs under 022,
        # as ./build.sh deb and the tests run it.
        package=(sh -c 'umask 022 && exec cpack -G DEB')
        version=$(sed -n 's/^project(kalmirode VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
        outputs=("kalmirode_${version}_arm64.deb")
        ;;
    windows)
        qt=$(scripts/build-qt-windows.sh)
        configure=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake")
        targets=(kalmirode_windows_packages)
        package=()
        outputs=(kalmirode.exe kalmirode-setup.exe kalmirode-windows.zip)
        ;;
    *)
        echo "usage: $0 arm64|windows" >&2
        exit 2
        ;;
esac

tarball=$(scripts/release-tarball.sh)
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/debian/changelog -S Timestamp)
export SOURCE_DATE_EPOCH
jobs=$(( $(nproc) > 1 ? $(nproc) / 2 : 1 ))
work=$(mktemp -d /tmp/kalmirode-reproducible.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Builds the tarball in FOLDER with the given umask and environment; its log goes to FOLDER.log.
build() { # FOLDER UMASK VARIABLE=VALUE ...
    local folder=$1 mask=$2
    shift 2
    mkdir -p "$folder"
    tar -xf "$tarball" -C "$folder" --strip-components=1
    (
        umask "$mask"
        # shellcheck disable=SC2163 # the arguments are VARIABLE=VALUE pairs, exported as given
        export "$@"
        # Chained: errexit does not reach into a subshell whose status is tested.
        cmake -S "$folder" -B "$folder/build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "${configure[@]}" &&
            cmake --build "$folder/build" -j"$jobs" --target "${targets[@]}" &&
            if [ ${#package[@]} -gt 0 ]; then (cd "$folder/build" && "${package[@]}"); fi
    ) >"$folder.log" 2>&1 || { tail -n 40 "$folder.log" >&2; echo "reproducible: the build in $folder failed" >&2; exit 1; }
}

first=$work/first
second=$work/second/in/a/longer/path
build_twice "$first" "$second"

different=0
for output in "${outputs[@]}"; do
    if cmp -s "$first/build/$output" "$second/build/$output"; then
        echo "the same to the byte: $(cd "$first/build" && sha256sum "$output")"
    else
        different=1
        echo "reproducible: $output differs between the two builds" >&2
        if command -v diffoscope >/dev/null; then
            diffoscope "$first/build/$output" "$second/build/$output" >&2 || true
        else
            cmp -l "$first/build/$output" "$second/build/$output" | head -n 20 >&2 || true
        fi
    fi
done
exit "$different"
