#!/usr/bin/env bash
# The host refuses to take the add-on's changes of the 3D window back (the tiles' zoom, the mask's
# highlight): an extraction on the demo house, signed in through the page, with the host's
# restoring call refused once and then for good. Refused once, the add-on tries again and leaves
# the window as it was (vfsim's restoration check passes). Refused for good, the scene still
# reaches the service and the user is told in a dialog what is left changed; vfsim then still
# finds the window changed (exit 3, that check only).
# usage: restore_e2e.sh VFSIM BUNDLE VFSERVICE PROJECT SOURCE_DIR
set -uo pipefail
vfsim="$1" bundle="$2" vfservice="$3" project="$4" src="$5"

. "$(dirname "$0")/e2e_common.sh"
e2e_setup restore
e2e_service_for_panel "$vfservice" "$src" 1600

# session NAME FAULT-LINE EXIT: one extraction of an 800 x 500 window (2 x 2 tiles) with FAULT-LINE
# planned just before it; vfsim must exit with EXIT.
session() {
  local name="$1" fault="$2" want="$3"
  cat >"$work/$name.vfsim" <<VFSIM
window 3d
size 800 500
panel show
page wait #signin-email
signin $email $password
clear-report
$fault
menu 32500 2
wait-report 60s Vantagefield: upload complete.
quit
VFSIM
  "$vfsim" --addon "$bundle" --project "$project" --temp "$work/hosttmp" \
    --script "$work/$name.vfsim" >"$out" 2>&1
  rc=$?
  cp "$out" "$work/$name.out"
  [ "$rc" -eq "$want" ] || fail "$name: vfsim exited with $rc, not $want"
  grep -qF "[report] Vantagefield: upload complete." "$out" || fail "$name: the scene was not uploaded"
}

left() {  # left NAME CHECK TEXT: refused for good, CHECK is the only violation and TEXT was said
  grep -E '^vfsim: violation ' "$work/$1.out" | grep -vqE "^vfsim: violation $2:" &&
    fail "$1: another check than $2 fired"
  grep -qE "^vfsim: violation $2:" "$work/$1.out" || fail "$1: $2 did not fire"
  grep -qxF "[alert]  Vantagefield: the 3D window could not be restored: $3." "$work/$1.out" ||
    fail "$1: the user was not told what is left changed"
}

# The tiles' zoom: four tiles, then the restore (the fifth call).
session window-once "fault ACAPI_View_Change3DWindowSets 0x81060001 5" 0
grep -q "could not be restored" "$work/window-once.out" && fail "window-once: a restore was reported"
session window-for-good "fault ACAPI_View_Change3DWindowSets 0x81060001 5 from" 3
left window-for-good restore-3d-window "it still shows the last tile of the capture, magnified 2 times"
grep -q "ExtractCommand: the capture left the 3D window changed; no mask" "$log" ||
  fail "window-for-good: a mask of the magnified window was made"

session highlight-once "fault ACAPI_UserInput_ClearElementHighlight 0x81060001 1" 0
grep -q "could not be restored" "$work/highlight-once.out" && fail "highlight-once: a restore was reported"
session highlight-for-good "fault ACAPI_UserInput_ClearElementHighlight 0x81060001 1 from" 3
left highlight-for-good restore-highlight "its elements are still highlighted in the mask's colours"

grep -rlF "$token" "$HOME" && fail "the sign-in token was written under HOME"
rm -rf "$work"
echo "e2e restore: ok"
