#!/usr/bin/env bash
# build.sh asan                 build/asan: Debug with AddressSanitizer, UBSan and line tables;
#                               every target, the tests among them
# build.sh release [TARGET...]  build/release: Release; the targets named, every one when none is
# build.sh service              build/service: the agent alone in Release, without the tests and
#                               their fakes, from what `setup.sh service` installs
# Each tree has this one configuration whichever command builds it (scripts/run.sh, scripts/test.sh
# and so .ci/run, the README's service install), so one command after another rebuilds nothing
# the first built. The tests are configured in the first two, since the demo runs the tests' fakes.
# Warnings are errors in the sanitizer tree, which builds every target, and in CI (CI set) in the
# Release tree too; the Release tree that users build shows them without failing on a warning
# that only a newer optimiser gives. CI compiles its Release tree in batches, as the sanitizer
# tree is, in less than half the CPU time; users' Release tree compiles file by file (see
# cmake/Mig.cmake). The configure and build output goes to build/<tree>-build.log;
# standard error shows the build's progress as it goes, and the end of the log when it fails.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:?usage: build.sh asan | build.sh release [TARGET...] | build.sh service}
shift
case $tree in
  asan) options=(-DCMAKE_BUILD_TYPE=Debug -DMIG_SANITIZE=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DMIG_WERROR=ON -DMIG_TESTS=ON) ;;
  release)
    ci=$([[ -n ${CI:-} ]] && echo ON || echo OFF)
    options=(-DCMAKE_BUILD_TYPE=Release -DMIG_SANITIZE=OFF -DMIG_WERROR="$ci" -DMIG_UNITY="$ci" -DMIG_TESTS=ON)
    ;;
  service)
    options=(-DCMAKE_BUILD_TYPE=Release -DMIG_SANITIZE=OFF -DMIG_WERROR=OFF -DMIG_UNITY=OFF -DMIG_TESTS=OFF)
    set -- agent
    ;;
  *) echo "build.sh: no tree $tree (asan, release or service)" >&2 && exit 2 ;;
esac
# A compiler cache where the machine has one, kept in build/ccache of the clone unless CCACHE_DIR
# names another: the paths under the clone enter its keys relative to the clone, so clones in
# other folders that share one CCACHE_DIR find what an earlier build of the same sources left.
# Without ccache every build compiles afresh.
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache} CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  options+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
targets=()
(($#)) && targets=(--target "$@")
mkdir -p build
log=build/$tree-build.log

# Ninja's "[done/total]" lines, as one line rewritten in place on a terminal, else one line per
# tenth of the build, each with the time since the build began and shown as soon as ninja
# prints it (read line by line: an awk filter reads its input in blocks and held them back).
progress() {
  local line done total tenths=0 shown=0
  while IFS= read -r line; do
    printf '%s\n' "$line"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    if [[ -t 2 ]]; then
      printf '\rbuild.sh: %s %d/%d (%d s)' "$tree" "$done" "$total" "$SECONDS" >&2
      shown=1
    elif ((10 * done / total > tenths)); then
      tenths=$((10 * done / total))
      printf 'build.sh: %s %d/%d (%d s)\n' "$tree" "$done" "$total" "$SECONDS" >&2
    fi
  done
  ((shown)) && printf '\n' >&2
  return 0
}

echo "build.sh: building build/$tree${targets:+ (${*})} (log: $log)" >&2
if ! {
  cmake -S . -B "build/$tree" -G Ninja "${options[@]}" &&
    cmake --build "build/$tree" -j "$(nproc)" "${targets[@]}"
} 2>&1 | progress > "$log"; then
  tail -n 40 "$log" >&2
  echo "build.sh: the build of build/$tree failed (log: $log)" >&2
  exit 1
fi
