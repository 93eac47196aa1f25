#!/usr/bin/env bash
# build.sh <build-dir> <Release|Debug> [sanitize] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$1 type=$2; shift 2
sanitize=OFF
if [[ ${1:-} == sanitize ]]; then sanitize=ON; shift; fi
werror=OFF
[[ -n ${CI:-} ]] && werror=ON
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DMIG_SANITIZE="$sanitize" -DMIG_WERROR="$werror" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
