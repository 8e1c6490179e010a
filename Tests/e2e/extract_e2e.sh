#!/usr/bin/env bash
# The extraction end to end: vfsim with the add-on bundle on the demo house, vfservice serving the
# web app in the panel's Chromium. The user signs in through the page, then the view goes to the
# service four times with a 16:9 safe frame: native and tiled (an 800 x 500 window is captured
# 2 x 2), per category and per element (the menu toggle), started from the menu item, the trigger
# file and the page's Extract button. Each stored scene is a JPEG and a PNG of the same size
# (djpeg and pngcheck read them) with the safe frame's aspect, and its mask meets the mask's goals
# against the window's truth (mask_truth_check; vfsim's save-truth, before the first and after the
# last extraction of a session: the same both times); the page
# received the view's events and shows the last scene; no temporary file stays, and vfsim found
# the host restored after every command (it exits non-zero on a violation).
# usage: extract_e2e.sh VFSIM BUNDLE VFSERVICE PROJECT SOURCE_DIR MASK_TRUTH_CHECK
set -uo pipefail
vfsim="$1" bundle="$2" vfservice="$3" project="$4" src="$5" checker="$6"

. "$(dirname "$0")/e2e_common.sh"
e2e_setup extract
e2e_service_for_panel "$vfservice" "$src" 1600

# Two sessions, one per window size: vfsim holds the host to what it was before each command the
# add-on acts on, so the window is sized before the first one. The mask mode the menu toggles is
# kept in settings.cfg from one session to the next.
session() {  # session WIDTH HEIGHT FIRST SECOND: two extractions, the toggle between them
  cat >"$work/run.vfsim" <<VFSIM
window 3d
safeframe 1920 1080 on
size $1 $2
save-truth $work/truth-$1.png
panel show
page wait #signin-email
signin $email $password
clear-report
$3
wait-report 60s Vantagefield: upload complete.
clear-report
menu 32501 3
$4
wait-report 60s Vantagefield: upload complete.
page wait [data-scene]
page eval window.__vfMessages.filter(m => m && m.action && m.data.kind === 'view').map(m => m.action + (m.data.progress ? m.data.progress : '')).join(' ')
save-truth $work/truth-$1-after.png
quit
VFSIM
  "$vfsim" --addon "$bundle" --project "$project" --temp "$work/hosttmp" --script "$work/run.vfsim" \
    >>"$out" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || fail "vfsim exited with $rc (a violation or a failed script line)"
  cmp -s "$work/truth-$1.png" "$work/truth-$1-after.png" || fail "the $1 wide window shows another view after the extractions"
}
# Native per category from the menu, per element from the trigger file; then tiled 2 x 2 per
# element from the page's Extract button, per category from the menu.
session 1600 1000 "menu 32500 2" "trigger extract"
session 800 500 "page click #extract" "menu 32500 2"
grep -q "\[alert\]" "$out" && fail "an alert was shown"
[ -z "$(ls -A "$work/hosttmp")" ] || fail "temporary files stayed: $(ls "$work/hosttmp")"
grep -q '\[ERROR\]' "$log" && fail "the log has ERROR lines"
[ "$(grep -c 'ExtractCommand: upload outcome=Ok status=200' "$log")" -eq 4 ] || fail "not four uploads"
run="extractionProgress5 extractionProgress25 extractionProgress60 extractionComplete"
events="$(sed -nE 's/^\[page\] "(.*)"$/\1/p' "$out")"
[ "$events" = "$run $run"$'\n'"$run $run" ] || fail "the page received '$events'"
grep -rlF "$token" "$HOME" && fail "the sign-in token was written under HOME"

status="$work/status.json"
e2e_status >"$status" || fail "no status from vfservice"
python3 - "$status" "$checker" "$work" <<'PY' || fail "the stored scenes are not as expected"
import json, subprocess, sys
scenes = json.load(open(sys.argv[1]))["extractions"]
assert len(scenes) == 4, f"{len(scenes)} scenes stored"
# In the order the sessions made them: the mask mode, the truth of the window and its tile factor.
made = [("category", "truth-1600.png", 1), ("element", "truth-1600.png", 1),
        ("element", "truth-800.png", 2), ("category", "truth-800.png", 2)]
for scene, (mode, truth, k) in zip(scenes, made):
    v, m = scene["viewport"], scene["mask"]
    assert m is not None, "a scene without a mask"
    # Independent decoders: djpeg for the beauty, pngcheck for the mask.
    pnm = subprocess.run(["djpeg", "-pnm", v["path"]], capture_output=True, check=True).stdout
    w, h = (int(x) for x in pnm.split(b"\n")[1].split())
    assert (w, h) == (1600, 900), f"beauty {w}x{h} is not 1600x900 (16:9 of 1600x1000)"
    check = subprocess.run(["pngcheck", m["path"]], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout
    assert f"({w}x{h}," in check.stdout, check.stdout
    assert scene["metadata"]["hasMask"] is True
    agree = subprocess.run([sys.argv[2], m["path"], f"{sys.argv[3]}/{truth}", mode, str(k)],
                           capture_output=True, text=True)
    print(agree.stdout.strip())
    assert agree.returncode == 0, agree.stderr
# The check tells the modes apart: the first mask held as one per element fails it.
wrong = subprocess.run([sys.argv[2], scenes[0]["mask"]["path"], f"{sys.argv[3]}/truth-1600.png",
                        "element", "1"], capture_output=True, text=True)
assert wrong.returncode == 1, "a per-category mask passed as per element: " + wrong.stdout
print("e2e extract: 4 scenes of 1600x900 with their masks, each agreeing with the truth")
PY
echo "e2e extract: ok"
