#!/usr/bin/env bash
# service_install_test.sh <build dir> <source dir>: cmake --install puts the agent, the sample
# configuration (readable by its owner alone) and a systemd unit that names them into the
# prefix, with the directories the sample's relative paths name; a configuration already there
# is kept with its mode; the unit waits for the agent's start-up notification, is hardened, and
# its stop timeout covers the worker's drain and the agent's last report; systemd-analyze, where
# present, finds nothing to say about the unit and rates its exposure at most 5 of 10.
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d "$build/service-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" > /dev/null
unit=$prefix/lib/systemd/system/quillmere-agent.service
[[ -x $prefix/bin/agent ]] || fail "no bin/agent"
cmp -s "$source/conf/agent.conf" "$prefix/etc/agent.conf" || fail "etc/agent.conf is not the sample"
grep -qx "ExecStart=$prefix/bin/agent -c $prefix/etc" "$unit" || fail "ExecStart does not name the prefix: $(grep ExecStart "$unit")"
grep -qx "WorkingDirectory=$prefix/bin" "$unit" || fail "WorkingDirectory does not name the prefix"
[[ $(stat -c %a "$prefix/etc/agent.conf") == 600 ]] || fail "etc/agent.conf has mode $(stat -c %a "$prefix/etc/agent.conf")"
for dir in log data conf; do
  [[ -d $prefix/$dir ]] || fail "no $dir/ in the prefix"
done
grep -qx "ReadWritePaths=-$prefix/log -$prefix/data" "$unit" || fail "the unit does not let the agent write log/ and data/"
for setting in Type=notify NoNewPrivileges=yes ProtectSystem=strict ProtectHome=read-only PrivateTmp=yes; do
  grep -qx "$setting" "$unit" || fail "the unit lacks $setting"
done

echo "; the operator's" >> "$prefix/etc/agent.conf"
chmod 640 "$prefix/etc/agent.conf"
cmake --install "$build" --prefix "$prefix" > /dev/null
grep -q "the operator's" "$prefix/etc/agent.conf" || fail "a second install replaced the operator's agent.conf"
[[ $(stat -c %a "$prefix/etc/agent.conf") == 640 ]] || fail "a second install changed the mode of the operator's agent.conf"

# A packager's staging directory is no part of the paths the unit names.
DESTDIR=$work/stage cmake --install "$build" --prefix /opt/quillmere > /dev/null
grep -qx "ExecStart=/opt/quillmere/bin/agent -c /opt/quillmere/etc" \
  "$work/stage/opt/quillmere/lib/systemd/system/quillmere-agent.service" || fail "the staged unit names the staging directory"

# The drain (ShutdownTimeout), the hand-back of what is left (10 s), the agent's last report
# (15 s) and the exit (3 s) within the stop timeout, for the sample's values.
shutdown=$(sed -n 's/^ShutdownTimeout *= *\([0-9]*\).*/\1/p' "$source/conf/agent.conf")
stop=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)$/\1/p' "$unit")
[[ -n $shutdown && -n $stop ]] || fail "ShutdownTimeout or TimeoutStopSec not found"
((stop >= shutdown + 10 + 15 + 3)) || fail "TimeoutStopSec=$stop does not cover ShutdownTimeout=$shutdown"

if command -v systemd-analyze > /dev/null; then
  said=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $said"
  [[ -z $said ]] || fail "systemd-analyze verify: $said"
  # The unit file as installed, not a loaded unit, so also where systemd does not run.
  rated=$(systemd-analyze security --offline=true --threshold=50 "$unit" 2>&1) ||
    fail "systemd-analyze security: $(tail -n 1 <<< "$rated")"
else
  echo "systemd-analyze not present: the unit is not verified"
fi
