#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs the agent executable with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build/release Release -DMIG_TESTS=OFF
exec build/release/src/agent_main/agent "$@"
