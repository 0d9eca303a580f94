#!/usr/bin/env bash
# Configures and builds one configuration: release | debug | asan | tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
    release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    debug)   flags=(-DCMAKE_BUILD_TYPE=Debug) ;;
    asan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVI_SANITIZE=ON -DKORVI_BENCH=OFF) ;;
    tsan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVI_TSAN=ON -DKORVI_BENCH=OFF) ;;
    *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja "${flags[@]}" >/dev/null
cmake --build "build/$kind" -j "$(nproc)"
