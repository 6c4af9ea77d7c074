#!/usr/bin/env bash
# Builds Qt 6.4.2 (qtbase: Core, Gui, Widgets, Network, ...) for 64-bit Windows with Debian's
# MinGW-w64, from Debian's own qt6-base source package, into PREFIX.
#
#   packaging/windows/build-qt.sh PREFIX
#
# Needs (scripts/deps windows): g++-mingw-w64-x86-64-posix cmake ninja-build qt6-base-dev
# qt6-base-dev-tools (the host Qt of the same version: moc, rcc, uic run on the build machine).
# About 25 min on 2 cores; 90 MB installed. The source comes through a private apt configuration:
# the machine's own apt sources stay untouched. Qt is installed into PREFIX.part first and renamed
# at the end, so an interrupted build never looks finished. Jobs: VANTREL_JOBS (default 2).
#
# Debian's source drops the Wintab header, so tablet events are off (-no-feature-tabletevent); the
# cross build is told where the host Qt's CMake files are (QT_HOST_PATH_CMAKE_DIR, Qt6HostInfo_DIR).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=$(realpath -m "${1:?usage: build-qt.sh PREFIX}")
jobs=${VANTREL_JOBS:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source=fetch-source.sh
. "$here/fetch-source.sh"
fetch_debian_source qt6-base "$work/src"
tar -xf "$work"/src/qt6-base_*.orig.tar.xz -C "$work/src"
rm -rf "$prefix.part"
mkdir -p "$work/build" && cd "$work/build"
"$work"/src/qtbase-everywhere-src-*/configure -prefix "$prefix.part" -xplatform win32-g++ -qt-host-path /usr \
  -release -opensource -confirm-license -nomake examples -nomake tests \
  -no-opengl -schannel -no-openssl -no-dbus -no-icu \
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -no-sql-sqlite -no-feature-tabletevent \
  -- -DCMAKE_TOOLCHAIN_FILE="$here/mingw-w64.cmake" \
     -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
     -DQt6HostInfo_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo \
     -DQT_FEATURE_printsupport=OFF -G Ninja
cmake --build . --parallel "$jobs"
cmake --install .
rm -rf "$prefix"
mv "$prefix.part" "$prefix"
echo "Qt for Windows installed in $prefix"
