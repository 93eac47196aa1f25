#!/usr/bin/env bash
# build.sh asan                 build/asan: Debug with AddressSanitizer, UBSan and line tables;
#                               every target, the tests among them
# build.sh release [TARGET...]  build/release: Release; the targets named, every one when none is
# Each tree has this one configuration whichever command builds it (scripts/run.sh, scripts/test.sh
# and so .ci/run, the README's service install), so one command after another rebuilds nothing
# the first built. The tests are configured in both, since the demo runs the tests' fakes.
# Warnings are errors in the sanitizer tree, which builds every target, and in CI (CI set) in the
# Release tree too; the Release tree that users build shows them without failing on a warning
# that only a newer optimiser gives. CI compiles its Release tree in batches, as the sanitizer
# tree is, in less than half the CPU time; users' Release tree compiles file by file (see
# cmake/Mig.cmake). The configure and build output goes to build/<tree>-build.log;
# standard error shows the build's progress as it goes, and the end of the log when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:?usage: build.sh asan | build.sh release [TARGET...]}
shift
case $tree in
  asan) options=(-DCMAKE_BUILD_TYPE=Debug -DMIG_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DMIG_WERROR=ON) ;;
  release)
    ci=$([[ -n ${CI:-} ]] && echo ON || echo OFF)
    options=(-DCMAKE_BUILD_TYPE=Release -DMIG_SANITIZE=OFF -DMIG_WERROR="$ci" -DMIG_UNITY="$ci")
    ;;
  *) echo "build.sh: no tree $tree (asan or release)" >&2 && exit 2 ;;
esac
# A compiler cache where the machine has one (its own configuration says where it keeps it): the
# paths under the clone enter its keys relative to the clone, so a clone in another folder finds
# what an earlier build of the same sources left. Without ccache every build compiles afresh.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
targets=()
(($#)) && targets=(--target "$@")
mkdir -p build
log=build/$tree-build.log

# Ninja's "[done/total]" lines, as one line rewritten in place on a terminal, else one line per
# tenth of the build.
progress() {
  local tty=0
  [[ -t 2 ]] && tty=1
  awk -v tree="$tree" -v tty="$tty" '
    { print; fflush() }
    match($0, /^\[[0-9]+\/[0-9]+\]/) {
      split(substr($0, 2, RLENGTH - 2), n, "/")
      if (tty) {
        printf "\rbuild.sh: %s %d/%d", tree, n[1], n[2] > "/dev/stderr"
      } else if (int(10 * n[1] / n[2]) > tenths) {
        tenths = int(10 * n[1] / n[2])
        printf "build.sh: %s %d/%d\n", tree, n[1], n[2] > "/dev/stderr"
      }
    }
    END { if (tty && NR) printf "\n" > "/dev/stderr" }'
}

echo "build.sh: building build/$tree${targets:+ (${*})} (log: $log)" >&2
if ! {
  cmake -S . -B "build/$tree" -G Ninja "${options[@]}" -DMIG_TESTS=ON &&
    cmake --build "build/$tree" -j "$(nproc)" "${targets[@]}"
} 2>&1 | progress > "$log"; then
  tail -n 40 "$log" >&2
  echo "build.sh: the build of build/$tree failed (log: $log)" >&2
  exit 1
fi
