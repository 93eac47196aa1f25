#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan and runs every test on that
# build, then builds the Release tree that users run and migrates the demo with its agent.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh tests
bash scripts/build.sh asan
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Most tests wait on the agent's fixed report and check cycles and leave the cores idle: the
# Release tree builds meanwhile, at the lowest priority.
# Only the agent: the demo below runs it against the fakes of the sanitizer tree. build.sh keeps
# its log in build/release-build.log and shows the end of it when it fails.
setsid nice -n 19 bash scripts/build.sh release agent >/dev/null 2>build/release-progress.log &
release=$!
# Its own process group, ended with the script when a step before the wait fails.
trap 'kill -- -"$release" 2>/dev/null || true' EXIT

# The parsers of outside input also get mutated inputs for a bounded time on every run.
FUZZ_BUILD_DIR=build/asan FUZZ_SECONDS=${FUZZ_SECONDS:-20} FUZZ_JOBS="$(nproc)" \
  bash tests/reliability/run_fuzz.sh
# The long tests wait on report cycles and leases far more than they compute: two more at once
# than there are cores keeps a small machine busy without starving the ones that compute.
ctest --test-dir build/asan --output-on-failure -j "$(($(nproc) + 2))" --timeout 600

if ! wait "$release"; then
  cat build/release-progress.log >&2
  exit 1
fi
# The Release agent against the fakes of the sanitizer tree: one migration from start to the
# final report.
build/asan/tests/fakes/agent_run/demo/migration_demo --agent build/release/src/agent_main/agent --dir build/demo
