#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine for pol2rect, builds it, and either runs
# the main job on the bundled sample (./build.sh sample) or the whole test
# suite twice, plain and under AddressSanitizer + UndefinedBehaviorSanitizer
# (./build.sh test), which also checks the sources' layout with clang-format
# and runs clang-tidy's fault checks (.ci/checks), or installs the GIMP bridge
# and the plug-ins into the user's GIMP folder (./build.sh gimp).
set -euo pipefail
cd "$(dirname "$0")"

# What each command installs with apt, one group per need: every command
# takes the first group, `gimp` adds the bridge's, `test` both and its own.
#   building and running fxhost: the compiler, CMake with make and
#   pkg-config, and the image libraries fxhost reads and writes with (cairo
#   draws the dialog's picture; libvips resamples the source and reduces the
#   result of a run shaped with --size)
build_packages=(g++ cmake make pkg-config libpng-dev libtiff-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libcairo2-dev
    libvips-dev)
#   ./build.sh test: the test and benchmark frameworks; clang-format and
#   clang-tidy for the source checks; man-db, with which the tests read the
#   manual page; netpbm and imagemagick, whose programs the pipe tests feed
#   fxhost from and to; xvfb and xauth, the display the bridge's tests run
#   GIMP on; ffmpeg, whose test clips the stream tests send through fxhost
#   and whose remap filter the map tests and the video bench run; the
#   Python module's build (pybind11, NumPy, setuptools, pip and venv for the
#   offline install) and its tests (pytest, Dask with its scheduler and
#   workers); NumPy also gathers through a map in the map tests
test_packages=(libgtest-dev libbenchmark-dev clang-format clang-tidy man-db netpbm imagemagick xvfb xauth ffmpeg
    pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-dask python3-distributed python3-venv
    python3-setuptools python3-pip)
#   the GIMP bridge (./build.sh gimp, and its tests): libgimp to build it,
#   the GIMP it goes into
gimp_packages=(gimp libgimp2.0-dev)

install_dependencies() { # install_dependencies PACKAGE...
    local missing=()
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "build.sh: missing packages: ${missing[*]}" >&2
        echo "build.sh: install them with: sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

build() { # build DIR [cmake options...]
    local dir=$1
    shift
    cmake -S . -B "$dir" -DFX_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

case "${1:-}" in
sample)
    install_dependencies "${build_packages[@]}"
    build build/release -DCMAKE_BUILD_TYPE=Release -DFX_BUILD_TESTS=OFF -DFX_BUILD_BENCH=OFF
    bin=build/release/bin
    "$bin/fxhost" apply samples/polar.ppm build/release/rectangular.ppm
    if cmp -s build/release/rectangular.ppm samples/rectangular.ppm; then
        echo "build.sh: wrote build/release/rectangular.ppm, identical to the expected samples/rectangular.ppm"
    else
        echo "build.sh: build/release/rectangular.ppm differs from the expected samples/rectangular.ppm" >&2
        exit 1
    fi
    ;;
test)
    install_dependencies "${build_packages[@]}" "${gimp_packages[@]}" "${test_packages[@]}"
    echo "== plain build"
    build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo
    (cd build/test && ctest --output-on-failure -j "$jobs")
    echo "== source checks"
    .ci/checks build/test
    echo "== AddressSanitizer + UndefinedBehaviorSanitizer build"
    build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DFX_SANITIZE=ON -DFX_BUILD_BENCH=OFF
    (cd build/sanitize && ctest --output-on-failure -j "$jobs")
    ;;
gimp)
    install_dependencies "${build_packages[@]}" "${gimp_packages[@]}"
    build build/release -DCMAKE_BUILD_TYPE=Release -DFX_BUILD_TESTS=OFF -DFX_BUILD_BENCH=OFF
    bin=build/release/bin
    [ -x "$bin/fx-bridge" ] || { echo "build.sh: the GIMP bridge was not built (is libgimp2.0-dev installed?)" >&2; exit 1; }
    dest="${GIMP2_DIRECTORY:-$HOME/.config/GIMP/2.10}/plug-ins/fx-bridge"
    mkdir -p "$dest"
    cp "$bin/fx-bridge" "$bin/libwin16.so" "$dest/"
    for plugin in "$bin"/*.so; do
        [ "$(basename "$plugin")" = libwin16.so ] || cp "$plugin" "$dest/"
    done
    # GIMP asks a plug-in for its procedures again only when the file is newer
    # than its cache.
    touch "$dest/fx-bridge"
    echo "build.sh: installed fx-bridge and its plug-ins in $dest"
    ;;
*)
    echo "usage: ./build.sh sample | test | gimp" >&2
    exit 2
    ;;
esac
