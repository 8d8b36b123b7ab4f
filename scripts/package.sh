#!/usr/bin/env bash
# package.sh [BUILD_DIR]: builds the Debian package of Brimwall and prints
# its path. Without BUILD_DIR a release build with Debian's own compiler and
# hardening flags (dpkg-buildflags) is made in build-package/; with it, the
# package is made from that (already configured) build.
#   sudo apt install ./build-package/brimwall_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-package}
# Everything but the package's path goes to standard error.
"$root/scripts/setup.sh" >&2
if [ ! -f "$dir/build.ninja" ]; then
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRIMWALL_TESTS=OFF -DBRIMWALL_BENCH=OFF \
    -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >&2
fi
cmake --build "$dir" -j "$(nproc)" >&2
rm -f "$dir"/brimwall_*.deb
(cd "$dir" && cpack -G DEB > cpack.log 2>&1) || { cat "$dir/cpack.log" >&2; exit 1; }
ls "$dir"/brimwall_*.deb
