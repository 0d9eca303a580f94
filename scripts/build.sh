#!/usr/bin/env bash
# Configures and builds one configuration: release | debug | asan | tsan | fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
kind="${1:-release}"
case "$kind" in
    release) flags=(-DCMAKE_BUILD_TYPE=Release) ;;
    debug)   flags=(-DCMAKE_BUILD_TYPE=Debug) ;;
    asan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVI_SANITIZE=ON -DKORVI_BENCH=OFF) ;;
    tsan)    flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVI_TSAN=ON -DKORVI_BENCH=OFF) ;;
    fuzz)
        # libFuzzer comes with clang only; the other builds stay on the default compiler.
        if ! command -v clang++ >/dev/null; then
            echo "clang++ not found: skipping the fuzz build"
            exit 0
        fi
        flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DKORVI_FUZZ=ON
               -DKORVI_TESTS=OFF -DKORVI_BENCH=OFF) ;;
    *) echo "unknown build kind: $kind" >&2; exit 2 ;;
esac
cmake -S . -B "build/$kind" -G Ninja "${flags[@]}" >/dev/null
# Sanitizer compiles take up to about 2 GB each: keep the job count within memory.
mem_gb=$(awk '/^MemTotal:/ { print int($2 / 1048576) }' /proc/meminfo)
jobs=$(nproc)
[ $((mem_gb / 2)) -lt "$jobs" ] && jobs=$((mem_gb / 2))
[ "$jobs" -lt 1 ] && jobs=1
# KORVI_JOBS caps the job count when several builds share the machine.
[ -n "${KORVI_JOBS:-}" ] && jobs="$KORVI_JOBS"
cmake --build "build/$kind" -j "$jobs"
