#!/usr/bin/env bash
# vfsim with the add-on bundle: start, a trigger file dropped by another process, a toggle through
# its menu, quit. Checks vfsim's output, the log and settings.cfg.
# usage: shell_e2e.sh VFSIM BUNDLE SCRIPT
set -uo pipefail
vfsim="$1" bundle="$2" script="$3"

. "$(dirname "$0")/e2e_common.sh"
e2e_setup shell

"$vfsim" --addon "$bundle" --temp "$work/hosttmp" --script "$script" >"$out" 2>&1 &
pid=$!

drop_trigger "$pid" export_model

wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "vfsim exited with $rc (a violation or a failed script line)"

expect_out() { grep -qF -- "$1" "$out" || fail "vfsim output lacks: $1"; }
expect_out "[vfsim] add-on loaded: Vantagefield AI"
expect_out "[alert]  Vantagefield: could not read the 3D model. "
expect_out "[report] Vantagefield: Save Debug Capture is ON."
expect_out "  2. [x] Save Debug Capture"
expect_out "[vfsim] quit (FreeData returned 0)"
# Before the toggle the option was off.
[ "$(grep -cF '  2. [ ] Save Debug Capture' "$out")" -eq 1 ] || fail "Save Debug Capture was not unchecked at start"

[ ! -e "$folder/trigger_export_model" ] || fail "the trigger file was not consumed"
grep -qx "debugDump=true" "$folder/settings.cfg" || fail "settings.cfg does not hold debugDump=true"

msgs="$work/messages"
sed -E 's/^[^ ]+ \[[A-Z ?]{5}\] //' "$log" >"$msgs"
grep -qxF "TriggerFilePoller: trigger_export_model consumed -> DoExportModel on the main thread" "$msgs" ||
  fail "the poller did not log the consumed trigger"
[ "$(head -1 "$msgs")" = "Vantagefield: Initialize" ] || fail "the log does not start with Initialize"
[ "$(tail -1 "$msgs")" = "Vantagefield: FreeData" ] || fail "the log does not end with FreeData"
[ "$(grep '^TriggerFilePoller: ' "$msgs" | tail -1)" = "TriggerFilePoller: stopped" ] ||
  fail "\"TriggerFilePoller: stopped\" is not the poller's last line"
bad="$(grep -vcE '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}Z \[(ERROR|WARN |INFO )\] ' "$log")"
[ "$bad" = 0 ] || fail "$bad log lines do not have the line format"

rm -rf "$work"
echo "e2e shell: ok"
