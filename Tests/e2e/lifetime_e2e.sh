#!/usr/bin/env bash
# Quitting the host while the add-on is busy: nothing of the add-on may outlive its unload. vfsim
# fails a run (exit 3, thread-outlives-bundle) when a thread the bundle started is still alive at
# dlclose. Three sessions on the demo house, each signed in through the page in the panel:
#  - quit while a model upload and an extraction upload wait on the service (both requests are
#    held by the service for longer than the test runs): they are aborted and the quit is prompt;
#  - quit right after a model export to disk, and while a model send is still in its first steps;
#  - quit with the panel open and nothing running.
# usage: lifetime_e2e.sh VFSIM BUNDLE VFSERVICE PROJECT SOURCE_DIR
set -uo pipefail
vfsim="$1" bundle="$2" vfservice="$3" project="$4" src="$5"

. "$(dirname "$0")/e2e_common.sh"
e2e_setup lifetime
e2e_service_for_panel "$vfservice" "$src" 800 --trigger-dir "$folder"

# session NAME SCRIPT-LINES: runs vfsim on the demo house with the panel signed in first; sets
# took (seconds from the quit command to vfsim's end).
session() {
  local name="$1" lines="$2"
  {
    printf 'panel show\npage wait #signin-email\nsignin %s %s\n' "$email" "$password"
    printf '%s\n' "$lines"
    printf 'echo quitting\nquit\n'
  } >"$work/$name.vfsim"
  : >"$out"
  "$vfsim" --addon "$bundle" --project "$project" --temp "$work/hosttmp" \
    --script "$work/$name.vfsim" >"$out" 2>&1 &
  local pid=$!
  for _ in $(seq 1 1200); do
    grep -qxF "quitting" "$out" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  local quitAt
  quitAt="$(date +%s.%N)"
  wait "$pid"
  rc=$?
  took="$(echo "$(date +%s.%N) - $quitAt" | bc)"
  cp "$out" "$work/$name.out"
  [ "$rc" -eq 0 ] || fail "$name: vfsim exited with $rc (a violation or a failed script line)"
  grep -q "violation" "$out" && fail "$name: a violation was recorded"
  grep -qF "[vfsim] quit (FreeData returned 0)" "$out" || fail "$name: the add-on did not quit"
  [ "$(sed -E 's/^[^ ]+ \[[A-Z ?]{5}\] //' "$log" | tail -1)" = "Vantagefield: FreeData" ] ||
    fail "$name: the log does not end with FreeData"
}

# Waits in the page until an event of KIND with status STATUS arrived.
wait_event() {
  printf "page eval new Promise(function(r){(function w(){if(window.__vfMessages.some(function(m){return m&&m.action==='extractionProgress'&&m.data.kind==='%s'&&m.data.status==='%s';}))r(true);else setTimeout(w,50);})();})" "$1" "$2"
}

# control JSON: vfservice's control request, with the run's key.
control() {
  curl -sf --noproxy '*' -H "X-Vfservice-Key: $key" -H "Content-Type: application/json" \
    "$base/__control" -d "$1" >/dev/null || fail "vfservice refused the control request $1"
}

# Both uploads held by the service for a minute: the quit must not wait for them.
control '{"faults":[{"endpoint":"begin","delay_ms":60000},{"endpoint":"extractions","delay_ms":60000}]}'
session uploads "$(printf '%s\n' \
  "page click #send" \
  "$(wait_event model Uploading)" \
  "page click #extract" \
  "$(wait_event view Uploading)" \
  "wait 500ms")"
(( $(echo "$took < 8" | bc) )) || fail "uploads: the quit took $took s with the uploads in flight"
grep -q "Uploader: macOS transport failed: " "$log" || fail "uploads: no request was aborted"
control '{"reset":true}'

# An export to disk just done (the codecs' threads have worked), then a send quit in its first
# steps (its delayed export is pending when the host quits).
session export "$(printf '%s\n' \
  "page click #export" \
  "wait-report 60s Vantagefield: model exported." \
  "page click #send" \
  "$(wait_event model Exporting)")"

session panel "wait 500ms"

grep -rlF "$token" "$HOME" && fail "the sign-in token was written under HOME"
rm -rf "$work"
echo "e2e lifetime: ok"
