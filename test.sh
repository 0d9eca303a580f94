#!/usr/bin/env bash
# Installs dependencies, checks that includes point one way, builds Release and ASan+UBSan and
# runs the whole test suite in both; then the whole Release suite once more in one process in a
# shuffled order, and the pool, search, table and ponder-command tests under ThreadSanitizer; with
# clang, every fuzz target for a few seconds.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/check-layers.sh
jobs="$(nproc)"
for kind in release asan; do
    ./scripts/build.sh "$kind"
    echo "== tests ($kind)"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "build/$kind" -j "$jobs" --output-on-failure --timeout 600
done

# Tests must not depend on running one per process or on their order.
seed="${KORVI_TEST_SEED:-20261231}"
echo "== tests (release, one process, shuffled with seed $seed)"
build/release/korvi_tests --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1

./scripts/build.sh tsan
echo "== tests (tsan: pool, search, table, ponder commands)"
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan -j "$jobs" --output-on-failure \
    --timeout 600 -R '(PoolFixture|MainSearchTest|NodeSearch|ABSearcher|PickBestThread|HashTable|HashTableDump|PonderingService)\.'

# libFuzzer comes with clang; without it the fuzz build says so and is skipped.
if command -v clang++ >/dev/null; then
    ./scripts/build.sh fuzz
    echo "== fuzz targets (3 s each)"
    ./scripts/fuzz.sh 3
fi
