#!/usr/bin/env bash
# run.sh          the demo: builds the Release tree, then runs one migration on loopback (the
#                 fake master, the fake yot store and a source server of generated objects),
#                 with the agent in the mixed role, its progress reports and a summary. Its
#                 agent.conf and the agent's logs stay in build/demo/ for a look afterwards.
# run.sh -c DIR   builds the agent and runs it with the configuration directory DIR, as a
#                 deployment would (further arguments go to the agent too), in run/bin/ of the
#                 clone: the sample's relative paths then name run/log/, run/data/ and
#                 run/conf/agent-key.pem, as they name log/, data/ and conf/ of an installed
#                 prefix.
# Everything either writes stays inside the clone.
set -euo pipefail
# Paths given on the command line are the caller's: relative ones are taken from where it stands.
caller=$PWD
cd "$(dirname "$0")/.."
bash scripts/setup.sh demo

if (($# == 0)); then
  # The fakes live with the tests: the tree configures them, and only what the demo runs is built.
  bash scripts/build.sh release agent migration_demo
  # The demo's scratch files (the agent's captured output) stay inside the clone too.
  export TMPDIR=$PWD/build/tmp
  mkdir -p "$TMPDIR"
  exec build/release/tests/fakes/agent_run/demo/migration_demo --agent build/release/src/agent_main/agent \
    --dir build/demo
fi

bash scripts/build.sh release agent
# The agent runs in run/bin/, so a relative configuration directory becomes the caller's.
args=()
for arg in "$@"; do
  if [[ ${#args[@]} -gt 0 && ${args[-1]} =~ ^--?c$ && $arg != /* ]]; then
    arg=$caller/$arg
  elif [[ $arg =~ ^(--?c=)([^/].*)$ ]]; then
    arg=${BASH_REMATCH[1]}$caller/${BASH_REMATCH[2]}
  fi
  args+=("$arg")
done
mkdir -p run/bin
cd run/bin
exec ../../build/release/src/agent_main/agent "${args[@]}"
