#!/usr/bin/env bash
# Installs the Debian packages (and, for the tests, the npm test peers) that one use of the clone
# needs; idempotent: when everything is present it only checks and returns.
#   setup.sh service   what building the daemon needs, nothing more: for a production host
#   setup.sh demo      also the libraries of the tree's fakes and tests, which the demo builds
#   setup.sh tests     also the test servers (nginx, rclone, Node.js) and the npm test peers
set -euo pipefail
use=${1:?usage: setup.sh service | demo | tests}
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  cmake ninja-build g++ lld ccache pkg-config
  libcurl4-openssl-dev libssl-dev
  nlohmann-json3-dev libmsgpack-cxx-dev libpugixml-dev libre2-dev
  libicu-dev libarchive-dev libgoogle-perftools-dev
)
case $use in
  service) ;;
  demo) packages+=(libcpp-httplib-dev libgtest-dev libgmock-dev) ;;
  tests) packages+=(libcpp-httplib-dev libgtest-dev libgmock-dev libbenchmark-dev git nginx rclone) ;;
  *) echo "setup.sh: no use $use (service, demo or tests)" >&2 && exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [[ $use == tests ]]; then
  # Node.js runs the test peers: Debian's (18) where no node or npm is on the PATH; a node
  # installed otherwise is kept.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
fi

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
[[ $use == tests ]] || exit 0

# Real protocol peers for the tests (npm registry), installed into tests/peers/ from its lock file,
# with npm's download cache kept in the clone's build/ as well; skipped when node_modules already
# matches the lock.
peers_dir="$root/tests/peers"
if [[ ! -f "$peers_dir/node_modules/.package-lock.json" ||
      "$peers_dir/package-lock.json" -nt "$peers_dir/node_modules/.package-lock.json" ]]; then
  echo "setup: installing test peers in tests/peers"
  (cd "$peers_dir" &&
    npm ci --no-audit --no-fund --ignore-scripts --loglevel=error --cache "$root/build/npm-cache")
fi
