#!/usr/bin/env bash
# layers_test.sh <src dir>: every folder of the worker includes only its own headers and those
# of the folders below it, so that each folder's library links only what stands below it.
set -euo pipefail
worker=$1/mig_worker
# Lowest first.
layers=(codes budget config setup sources transfer loop)

status=0
for dir in "$worker"/*/; do
  folder=$(basename "$dir")
  if [[ " ${layers[*]} " != *" $folder "* ]]; then
    echo "src/mig_worker/$folder: a folder with no place in the layers of layers_test.sh"
    status=1
  fi
done

for ((rank = 0; rank < ${#layers[@]}; rank++)); do
  folder=${layers[rank]}
  allowed=" ${layers[*]:0:rank+1} "
  while IFS= read -r hit; do
    # hit: <file>:<line>:#include "mig_worker/<used>/<header>"
    include=${hit#*#include }
    used=${include#\"mig_worker/}
    used=${used%%/*}
    if [[ $allowed != *" $used "* ]]; then
      echo "${hit%%:#include*}: $folder may not include $include"
      status=1
    fi
  done < <(grep -Hn '^#include "mig_worker/' "$worker/$folder"/*.h "$worker/$folder"/*.cc 2>/dev/null || true)
done
exit $status
