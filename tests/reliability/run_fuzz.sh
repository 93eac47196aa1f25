#!/usr/bin/env bash
# Builds the fuzz targets (gcc, AddressSanitizer and UBSan) and runs each one over its seed
# corpus and then on mutated inputs for a bounded time, FUZZ_JOBS targets at once. A failing
# input is left as <build>/fuzz-findings/<target>/crash-<run>; copy it into the target's corpus
# once mended.
#
#   tests/reliability/run_fuzz.sh            # 30 s per target, build dir build/fuzz
#   FUZZ_SECONDS=60 FUZZ_BUILD_DIR=build/ci tests/reliability/run_fuzz.sh [target...]
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# Absolute, since each target runs from its own findings directory.
build="$(realpath -m "${FUZZ_BUILD_DIR:-$root/build/fuzz}")"
seconds="${FUZZ_SECONDS:-30}"
jobs="${FUZZ_JOBS:-2}"
seed="${FUZZ_SEED:-$(date +%s)}"
corpora="$root/tests/reliability/fuzz"

if (($#)); then
  targets=("$@")
else
  targets=(cfgfile slice task_rpc master_json source_answers http_date)
fi

# An existing build directory keeps its own settings, so reusing the test build rebuilds nothing.
if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIG_SANITIZE=ON -DMIG_WERROR=ON >/dev/null
fi
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}"

# Up to $jobs targets run at once, each with its own output kept in its findings directory.
run_target() {
  local target=$1 findings="$build/fuzz-findings/$1"
  mkdir -p "$findings"
  local status=0
  # Scratch files go with the findings, below the build tree, even when a run ends in a crash.
  (cd "$findings" && TMPDIR="$findings" "$build/tests/reliability/fuzz/fuzz_$target" \
      -max_total_time="$seconds" -seed="$seed" "$corpora/$target/corpus") >"$findings/run.log" 2>&1 || status=$?
  echo "$status" >"$findings/status"
}
for target in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  echo "fuzz: $target for ${seconds}s (seed $seed)"
  run_target "$target" &
done
wait

failed=()
for target in "${targets[@]}"; do
  findings="$build/fuzz-findings/$target"
  if [[ $(cat "$findings/status") != 0 ]]; then
    tail -n 40 "$findings/run.log" >&2
    echo "fuzz: $target FAILED; inputs in $findings" >&2
    failed+=("$target")
  fi
done

if ((${#failed[@]})); then
  echo "fuzz: failures in ${failed[*]}" >&2
  exit 1
fi
echo "fuzz: all ${#targets[@]} targets ran ${seconds}s without a failure"
