#!/usr/bin/env bash
# Installs dependencies, builds Release and starts the engine in protocol mode.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
./scripts/build.sh release >&2
exec ./build/release/korvi "$@"
