#!/usr/bin/env bash
# Fails when a source file includes a header of a layer above its own. Layers, lowest first:
# util, core, eval and database, search and tuning, config, command; the generic search code
# does not include the alpha-beta searcher built on it (search/ab).
set -euo pipefail
cd "$(dirname "$0")/../src"

declare -A allowed=(
    [util]="util"
    [core]="util core"
    [eval]="util core eval"
    [database]="util core database"
    [search]="util core eval database search"
    [tuning]="util core eval database tuning"
    [config]="util core eval database search config"
    [command]="util core eval database search tuning config command"
)

status=0
while IFS=: read -r file _ line; do
    layer="${file%%/*}"
    target="$(sed -E 's/^[[:space:]]*#include "([a-z0-9_]+)\/.*/\1/' <<<"$line")"
    if [[ " ${allowed[$layer]} " != *" $target "* ]]; then
        echo "upward include: $file -> $line"
        status=1
    fi
    if [[ "$file" =~ ^search/[^/]+$ && "$line" == *'"search/ab/'* ]]; then
        echo "generic search includes the alpha-beta searcher: $file -> $line"
        status=1
    fi
done < <(grep -rn '^[[:space:]]*#include "[a-z0-9_]*/' --include='*.h' --include='*.cpp' .  | sed 's|^\./||')
exit "$status"
