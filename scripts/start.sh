#!/usr/bin/env bash
# Sets everything up, builds and starts Brimwall (arguments are passed on).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build" -DCMAKE_BUILD_TYPE=Release -DBRIMWALL_TESTS=OFF -DBRIMWALL_BENCH=OFF
exec "$root/build/app/brimwall" "$@"
