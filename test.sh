#!/usr/bin/env bash
# Installs dependencies, builds Release and ASan+UBSan, and runs the whole test suite in both.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
jobs="$(nproc)"
for kind in release asan; do
    ./scripts/build.sh "$kind"
    echo "== tests ($kind)"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "build/$kind" -j "$jobs" --output-on-failure --timeout 600
done
