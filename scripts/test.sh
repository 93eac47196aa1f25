#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UBSan, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build/asan Debug sanitize
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The parsers of outside input also get mutated inputs for a bounded time on every run.
FUZZ_BUILD_DIR=build/asan FUZZ_SECONDS=${FUZZ_SECONDS:-20} FUZZ_JOBS="$(nproc)" \
  bash tests/reliability/run_fuzz.sh
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" --timeout 600
