#!/usr/bin/env bash
# The panel end to end in real Chromium: vfsim shows the panel, the web app served by vfservice
# loads in it, the user signs in through the page's own form, and a model send started from the
# page's Send button uploads with the token the page handed over. The add-on must never write the
# token to a file under HOME or to its log; the page's own record of the events it received is
# the truth for what the add-on posted.
# usage: panel_signin_e2e.sh VFSIM BUNDLE VFSERVICE PROJECT SOURCE_DIR
set -uo pipefail
vfsim="$1" bundle="$2" vfservice="$3" project="$4" src="$5"

. "$(dirname "$0")/e2e_common.sh"
e2e_setup panel-signin
mkdir -p "$folder"
token="$(e2e_random tok 12)"
password="$(e2e_random pw 6)"
rotated="$(e2e_random rot 12)"
email="demo@vantagefield.test"
e2e_start_service "$vfservice" "$src" --trigger-dir "$folder"
printf 'webAppUrl=%s/?embed=archicad\napiBaseUrl=%s\n' "$base" "$base" >"$folder/settings.cfg"

cat >"$work/run.vfsim" <<VFSIM
panel show
page wait #signin-email
signin $email wrong-password
VFSIM
"$vfsim" --addon "$bundle" --project "$project" --temp "$work/hosttmp" --script "$work/run.vfsim" \
  >"$out" 2>&1 && fail "a wrong password signed in"
grep -q "the page did not sign in: \"wrong email or password\"" "$out" ||
  fail "a wrong password was not refused by the page"
grep -q "auth token received" "$log" && fail "the add-on took a token without a sign-in"

cat >"$work/run.vfsim" <<VFSIM
panel show
page wait #signin-email
signin $email $password
page click #send
wait-report 60s Vantagefield: model uploaded.
page wait [data-complete=model]
page eval window.__vfMessages.filter(m => m && m.action).map(m => m.action + ':' + m.data.kind).join(' ')
page eval "a  \"quoted\"  text"
page eval fetch('/__control', {method: 'POST', headers: {"X-Vfservice-Key": "$key"}, body: '{"token": "$rotated"}'}).then(r => r.status)
page eval fetch('/__control', {method: 'POST', headers: {"Content-Type": "application/json", "X-Vfservice-Key": "$key"}, body: '{"token": "$rotated"}'}).then(r => r.status)
page click #send
page eval new Promise(function(r){(function w(){var n=window.__vfMessages.filter(function(m){return m&&(m.action==='extractionComplete'||m.action==='extractionError');}).length;if(n>=2)r(n);else setTimeout(w,100);})();})
page click #extract
wait 1s
page screenshot $work/page.png
palette-message 7
panel close
palette-message 7
quit
VFSIM
"$vfsim" --addon "$bundle" --project "$project" --temp "$work/hosttmp" --script "$work/run.vfsim" \
  >"$out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "vfsim exited with $rc (a violation or a failed script line)"

grep -qxF "[vfsim] signed in as $email" "$out" || fail "the page did not sign in"
grep -q "WebAppPalette: auth token received (value never logged)" "$log" ||
  fail "the add-on did not receive the token from the page"
events="$(sed -nE 's/^\[page\] "(.*)"$/\1/p' "$out" | head -1)"
case "$events" in
  extractionProgress:model*extractionComplete:model) ;;
  *) fail "the page received '$events', not model progress events ending in completion" ;;
esac
grep -qxF "[vfsim] palette visible: yes" "$out" || fail "message 7 did not see the visible palette"
grep -qxF "[vfsim] palette visible: no" "$out" || fail "the close box did not hide the palette"
# Script text reaches the page as written; the page's own text/plain control request is refused
# (a page of another site could send that), the JSON one with the run's key rotates the token.
grep -qxF '[page] "a  \"quoted\"  text"' "$out" || fail "page eval did not get its text as written"
grep -qxF '[page] 415' "$out" || fail "a control request without JSON was not refused"
grep -qxF '[page] 200' "$out" || fail "the control request with the key was refused"
status="$(e2e_status)"
grep -q '"confirmed":true' <<<"$status" || fail "the service has no confirmed model: $status"
head -c 8 "$work/page.png" | od -An -tx1 | grep -q '89 50 4e 47 0d 0a 1a 0a' ||
  fail "the page screenshot is not a PNG"
# The service rotated the token: the 401 made the add-on ask the page, which handed the new one.
grep -q "SendModel: 401 retry picked up a freshly pulled auth token" "$log" ||
  fail "the add-on did not take a fresh token from the page after the 401"
[ "$(grep -c '^\[report\] Vantagefield: model uploaded\.' "$out")" -eq 2 ] ||
  fail "the second send (after the token was rotated) did not upload"
# The page's Extract button reaches the extraction command.
grep -q "WebAppPalette: requestExtract invoked" "$log" || fail "requestExtract never reached the add-on"
grep -q "ExtractCommand: " "$log" || fail "the extraction command did not run"
for secret in "$token" "$rotated" "$password"; do
  grep -rlF "$secret" "$HOME" && fail "a secret was written under HOME"
done
grep -q "lastLoginEmail=$email" "$folder/settings.cfg" || fail "the sign-in email was not kept"

# Stopped with SIGTERM while the page is signed in, vfsim takes its folders with it: the host's
# and Chromium's profile with its session cookie.
# (A short folder: Chromium's own socket under TMPDIR must fit a socket address.)
runs="$(mktemp -d /tmp/vfsim-e2e-XXXXXX)"
printf 'panel show\npage wait #signin-email\nsignin %s %s\necho ready\nwait 120s\n' "$email" "$password" |
  TMPDIR="$runs" "$vfsim" --addon "$bundle" --project "$project" --script - >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 600); do
  grep -qx "ready" "$out" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
grep -qx "ready" "$out" || { kill "$pid" 2>/dev/null; fail "the signal run did not sign in"; }
ls -d "$runs"/vfsim-chromium-* >/dev/null 2>&1 || fail "no Chromium profile under TMPDIR: $(ls "$runs")"
kill -TERM "$pid"
wait "$pid"
rc=$?
[ "$rc" -eq 143 ] || fail "vfsim ended with $rc after SIGTERM, not 143"
sleep 1  # what Chromium might still write once its pipe closed
left="$(ls -A "$runs")"
rmdir "$runs"
[ -z "$left" ] || fail "SIGTERM left $left"
echo "e2e panel-signin: OK (events: $events)"
