#!/usr/bin/env bash
# run.sh          the demo: builds the Release tree, then runs one migration on loopback (the
#                 fake master, the fake yot store and a source server of generated objects),
#                 with the agent in the mixed role, its progress reports and a summary.
# run.sh -c DIR   builds the agent and runs it with the configuration directory DIR, as a
#                 deployment would (further arguments go to the agent too).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

if (($# == 0)); then
  # The fakes live with the tests: configure them, but build only what the demo runs.
  echo "run.sh: building the agent and the demo in build/release (log: build/release/demo-build.log)"
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIG_TESTS=ON -DMIG_WERROR=OFF >/dev/null
  if ! cmake --build build/release -j "$(nproc)" --target agent migration_demo >build/release/demo-build.log 2>&1; then
    tail -n 40 build/release/demo-build.log
    exit 1
  fi
  exec build/release/tests/fakes/agent_run/demo/migration_demo --agent build/release/src/agent_main/agent
fi

bash scripts/build.sh build/release Release -DMIG_TESTS=OFF
exec build/release/src/agent_main/agent "$@"
