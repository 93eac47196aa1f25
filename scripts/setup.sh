#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the benchmarks need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

packages=(
  cmake ninja-build g++ lld ccache pkg-config git
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libmsgpack-cxx-dev libpugixml-dev libre2-dev
  libicu-dev libarchive-dev libgoogle-perftools-dev
  libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev nginx rclone
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node.js runs the test peers: Debian's (18) where no node or npm is on the PATH; a node
# installed otherwise is kept.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Real protocol peers for the tests (npm registry), installed into tests/peers/ from its lock file;
# skipped when node_modules already matches the lock.
peers_dir="$(cd "$(dirname "$0")/.." && pwd)/tests/peers"
if [[ ! -f "$peers_dir/node_modules/.package-lock.json" ||
      "$peers_dir/package-lock.json" -nt "$peers_dir/node_modules/.package-lock.json" ]]; then
  echo "setup: installing test peers in tests/peers"
  (cd "$peers_dir" && npm ci --no-audit --no-fund --ignore-scripts --loglevel=error)
fi
