#!/usr/bin/env bash
# Installs the Debian packages the build, the test oracles and the fuzz build (clang and its
# libFuzzer runtime) need.
# Quick and silent when everything is already present.
set -euo pipefail

PACKAGES=(cmake g++ ninja-build libgtest-dev libbenchmark-dev liblz4-dev libxxhash-dev
          libcpptoml-dev libcxxopts-dev libtbb-dev libzip-dev lz4 unzip python3 python3-numpy
          clang libclang-rt-14-dev)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
