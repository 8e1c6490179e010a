#!/usr/bin/env bash
# vfsim with the add-on bundle on the demo house: a trigger file dropped by another process makes
# the add-on write last_model.glb into its log folder. The file must match the summary, pass the
# Khronos glTF-Validator without errors, and load in three.js without errors or warnings with the
# building filling a fair share of the preview.
# usage: export_model_e2e.sh VFSIM BUNDLE SCRIPT PROJECT NODE SOURCE_DIR
set -uo pipefail
vfsim="$1" bundle="$2" script="$3" project="$4" node="$5" src="$6"

. "$(dirname "$0")/e2e_common.sh"
e2e_setup export-model
glb="$logs/last_model.glb"

[ -f "$project" ] || fail "no project $project"
"$vfsim" --addon "$bundle" --project "$project" --temp "$work/hosttmp" --script "$script" >"$out" 2>&1 &
pid=$!

drop_trigger "$pid" export_model

wait "$pid"
rc=$?
[ "$rc" -eq 0 ] || fail "vfsim exited with $rc (a violation or a failed script line)"
[ ! -e "$folder/trigger_export_model" ] || fail "the trigger file was not consumed"

# The summary: "[report] Vantagefield: model exported. N triangles, SIZE." then "Saved to PATH".
line="$(grep -m1 '^\[report\] Vantagefield: model exported\. ' "$out")" || fail "no export summary"
next="$(grep -A1 -m1 '^\[report\] Vantagefield: model exported\. ' "$out" | tail -1)"
[ "$next" = "Saved to $glb" ] || fail "the summary's second line is '$next', not 'Saved to $glb'"
[ -s "$glb" ] || fail "no $glb"
bytes="$(stat -c %s "$glb")"
size="$(awk -v b="$bytes" 'BEGIN { if (b >= 1048576) printf "%.1f MB", b / 1048576; else printf "%.0f KB", b / 1024 }')"
triangles="$(sed -nE 's/^\[report\] Vantagefield: model exported\. ([0-9]+) triangles, .*$/\1/p' <<<"$line")"
[ "$line" = "[report] Vantagefield: model exported. $triangles triangles, $size." ] ||
  fail "the summary '$line' does not match the file ($bytes bytes, expected '$size')"
[ "$triangles" -gt 1000 ] || fail "only $triangles triangles exported from the demo house"
grep -q "\[alert\]" "$out" && fail "an alert was shown"

msgs="$work/messages"
sed -E 's/^[^ ]+ \[[A-Z ?]{5}\] //' "$log" >"$msgs"
grep -qxF "SendModel: wrote $glb" "$msgs" || fail "the log lacks 'SendModel: wrote $glb'"
grep -q '\[ERROR\]' "$log" && fail "the log has ERROR lines"

# The Khronos glTF-Validator: no errors (warnings are printed and allowed).
validation="$("$node" "$src/Tools/gltf/validate.mjs" "$glb")"
vrc=$?
echo "$validation" | head -1
[ "$vrc" -eq 0 ] || fail "the glTF-Validator reported errors:"$'\n'"$validation"

# three.js loads it cleanly and the building fills a fair share of the picture.
render="$("$node" "$src/Tools/preview/render-glb.mjs" --glb "$glb" --out "$work/preview.png")"
prc=$?
[ "$prc" -eq 0 ] || fail "render-glb failed ($prc): $render"
echo "$render"
"$node" -e '
  const r = JSON.parse(process.argv[1]);
  const problems = [];
  if (!r.ok) problems.push("not ok");
  if (r.warnings.length) problems.push("warnings: " + JSON.stringify(r.warnings));
  if (r.triangles !== Number(process.argv[2])) problems.push(`${r.triangles} triangles drawn, ${process.argv[2]} exported`);
  if (!(r.nonBackgroundShare > 0.05)) problems.push(`the model covers only ${r.nonBackgroundShare} of the picture`);
  if (problems.length) { console.log(problems.join("; ")); process.exit(1); }' "$render" "$triangles" ||
  fail "the preview is not clean"

rm -rf "$work"
echo "e2e export model: ok"
