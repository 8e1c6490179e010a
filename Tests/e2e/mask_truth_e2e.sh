#!/usr/bin/env bash
# The mask against the window's truth, end to end: vfsim with the add-on bundle, the user signed in
# through the page in the panel's Chromium, each scene of the table extracted from the menu with
# the mask on and stored by vfservice; vfsim's save-truth of the same view beside it. Every stored
# mask is held to the goals by mask_truth_check (off edge 99.9 %, on edge 98 %, every category and
# element of 100 truth pixels 95 % right, no holes, no smears beyond 2 pixels; with the window's
# anti-aliasing on, the goals of maskcheck::GoalsFor), and the table of all scenes is printed.
# Scenes: the demo house at 800 x 500 (captured 2 x 2) and 1600 x 1000, display scale 1 and 2,
# its close-up view, the city sample and an imported IFC building (VF_BUILDINGS, or the shared
# buildings beside the checkout), anti-aliasing off and on, per category and per element; the
# projects keep their saved style (contours on).
# usage: mask_truth_e2e.sh VFSIM BUNDLE VFSERVICE SOURCE_DIR MASK_TRUTH_CHECK
set -uo pipefail
vfsim="$1" bundle="$2" vfservice="$3" src="$4" checker="$5"

. "$(dirname "$0")/e2e_common.sh"
e2e_setup mask-truth
mkdir -p "$folder" "$work/hosttmp"
token="$(e2e_random tok 12)"
password="$(e2e_random pw 6)"
email="demo@vantagefield.test"
e2e_start_service "$vfservice" "$src"
printf 'webAppUrl=%s/?embed=archicad\napiBaseUrl=%s\nhighResLongEdge=1600\n' "$base" "$base" \
  >"$folder/settings.cfg"

buildings="${VF_BUILDINGS:-$src/../shared/buildings}"
ifc="$buildings/duplex.ifc"
[ -f "$ifc" ] || fail "$ifc is missing: the shared buildings lie beside the checkout (or set VF_BUILDINGS)"
"$src/scripts/ifcimport" "$ifc" "$work/duplex.json" --quiet >>"$out" 2>&1 || fail "ifcimport failed on $ifc"

# One row a scene: project|name|window|display scale|named view (- for the one the project opens
# with)|anti-aliasing|modes|K, the beauty's tiles per side. Scenes of a project run in one session,
# in this order: a named view stays for the scenes after it.
scenes="demo|demo house 800x500|800 500|1|-|off|category element|2
demo|demo house 1600x1000|1600 1000|1|-|off|category element|1
demo|demo house 800x500, scale 2|800 500|2|-|off|element|1
demo|demo house 1600x1000, scale 2|1600 1000|2|-|off|category|1
demo|demo house 1600x1000, anti-aliased|1600 1000|1|-|on|category element|1
demo|demo house 1600x1000, scale 2, anti-aliased|1600 1000|2|-|on|element|1
demo|demo house close-up|1600 1000|1|Close-up|off|category element|1
demo|demo house close-up, anti-aliased|1600 1000|1|Close-up|on|category|1
city|city 1600x1000|1600 1000|1|-|off|category element|1
city|city 1600x1000, anti-aliased|1600 1000|1|-|on|category element|1
duplex|duplex (IFC) 1600x1000|1600 1000|1|-|off|category element|1
duplex|duplex (IFC) 1600x1000, anti-aliased|1600 1000|1|-|on|category|1"

declare -A projects=([demo]="$src/Samples/demo-house.json" [city]="$src/Samples/city-small.json"
                     [duplex]="$work/duplex.json")
made="$work/made.txt"  # per stored scene, in order: name|mode|truth|K|anti-aliasing
: >"$made"
n=0
for project in demo city duplex; do
  script="$work/$project.vfsim"
  printf 'window 3d\nsafeframe 1920 1080 on\npanel show\npage wait #signin-email\nsignin %s %s\n' \
    "$email" "$password" >"$script"
  mode=category  # the toggle's state starts per category in every session's settings
  while IFS='|' read -r p name size scale view aa modes k; do
    [ "$p" = "$project" ] || continue
    n=$((n + 1))
    {
      echo "size $size"
      echo "scale $scale"
      if [ "$view" != "-" ]; then echo "view $view"; fi
      echo "antialias $aa"
      echo "save-truth $work/truth-$n.png"
    } >>"$script"
    for m in $modes; do
      if [ "$m" != "$mode" ]; then echo "menu 32501 3" >>"$script"; mode="$m"; fi
      printf 'clear-report\nmenu 32500 2\nwait-report 60s Vantagefield: upload complete.\n' >>"$script"
      echo "$name|$m|$work/truth-$n.png|$k|$aa" >>"$made"
    done
  done <<<"$scenes"
  # The mode is kept in settings.cfg: the next session starts per category again.
  if [ "$mode" != category ]; then echo "menu 32501 3" >>"$script"; fi
  echo quit >>"$script"
  "$vfsim" --addon "$bundle" --project "${projects[$project]}" --temp "$work/hosttmp" \
    --script "$script" >>"$out" 2>&1
  rc=$?
  [ "$rc" -eq 0 ] || fail "vfsim exited with $rc on $project (a violation or a failed script line)"
done
[ -z "$(ls -A "$work/hosttmp")" ] || fail "temporary files stayed: $(ls "$work/hosttmp")"

status="$work/status.json"
e2e_status >"$status" || fail "no status from vfservice"
python3 - "$status" "$checker" "$made" <<'PY' || fail "a mask falls short of its goals"
import json, subprocess, sys
scenes = json.load(open(sys.argv[1]))["extractions"]
made = [line.rstrip("\n").split("|") for line in open(sys.argv[3])]
assert len(scenes) == len(made), f"{len(scenes)} scenes stored, {len(made)} extracted"
print(subprocess.run([sys.argv[2], "--header"], capture_output=True, text=True).stdout, end="")
short = []
for scene, (name, mode, truth, k, aa) in zip(scenes, made):
    mask = scene["mask"]
    assert mask is not None, f"{name}: a scene without a mask"
    r = subprocess.run([sys.argv[2], mask["path"], truth, mode, k, "--scene", f"{name}, {mode}"]
                       + (["--anti-aliased"] if aa == "on" else []), capture_output=True, text=True)
    print(r.stdout, end="")
    if r.returncode != 0:
        short.append(r.stderr)
for s in short:
    print(s, end="")
sys.exit(1 if short else 0)
PY
echo "e2e mask truth: ok"
