#!/usr/bin/env bash
# Runs every fuzz target of build/fuzz (scripts/build.sh fuzz) for SECONDS (default 3) each,
# from the seeds of fuzz/make_seeds.py and a throwaway corpus, KORVI_JOBS (or nproc) at a time.
# Fails when a target crashes, hangs or runs out of memory; its input is kept in
# build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-3}"
dir="$PWD/build/fuzz"
if [ ! -d "$dir/fuzz" ]; then
    echo "no fuzz build in $dir: run scripts/build.sh fuzz first" >&2
    exit 2
fi

rm -rf "$dir/seeds" "$dir/logs"
mkdir -p "$dir/logs" "$dir/artifacts"
/usr/bin/python3 fuzz/make_seeds.py "$dir/seeds" "$dir/korvi"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run_target() {
    local bin="$1" name
    name="$(basename "$bin")"
    mkdir -p "$work/$name"
    # The engine's own console lines (fd 1) are dropped; libFuzzer reports on fd 2. A target's
    # working directory is the throwaway one, so nothing it writes lands in the tree.
    if (cd "$work" && "$bin" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=3072 \
            -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$dir/artifacts/$name-" \
            "$work/$name" "$dir/seeds/$name") >"$dir/logs/$name.log" 2>&1; then
        echo "$name: $(grep -m1 '^stat::number_of_executed_units' "$dir/logs/$name.log" \
                       | awk '{print $2}') runs"
    else
        echo "$name: FAILED (log: $dir/logs/$name.log)"
        tail -n 40 "$dir/logs/$name.log"
        return 1
    fi
}
export -f run_target
export seconds dir work

jobs="${KORVI_JOBS:-$(nproc)}"
ls "$dir"/fuzz/fuzz_* | xargs -P "$jobs" -I{} bash -c 'run_target {}'
