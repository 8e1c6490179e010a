#!/usr/bin/env bash
# vfsim with the add-on bundle and vfservice on the demo house: after signing in through the
# page, four extractions (native and tiled, per category and per element) reach the service. Each
# stored scene is a JPEG and a PNG of the same size, checked by djpeg and pngcheck, with the safe
# frame's 16:9 aspect; no alert was shown, no temporary file stays, and vfsim found the host
# restored after every command (it exits non-zero on a violation).
# usage: extract_e2e.sh VFSIM BUNDLE SCRIPT PROJECT VFSERVICE
set -uo pipefail
vfsim="$1" bundle="$2" script="$3" project="$4" vfservice="$5"

. "$(dirname "$0")/e2e_common.sh"
e2e_setup extract
store="$work/store"
svcout="$work/vfservice.out"

"$vfservice" --token e2e-token --store "$store" --port 0 --exit-with-parent 1 >"$svcout" 2>&1 &
svc=$!
trap 'kill $svc 2>/dev/null' EXIT
for _ in $(seq 1 100); do grep -q "listening on" "$svcout" && break; sleep 0.05; done
port="$(sed -nE 's/^vfservice listening on 127\.0\.0\.1:([0-9]+)$/\1/p' "$svcout")"
[ -n "$port" ] || fail "vfservice did not start: $(cat "$svcout")"
base="http://127.0.0.1:$port"

mkdir -p "$folder"
printf 'apiBaseUrl=%s\nwebAppUrl=%s/\nhighResLongEdge=1600\n' "$base" "$base" >"$folder/settings.cfg"
mkdir -p "$work/hosttmp"
"$vfsim" --addon "$bundle" --project "$project" --temp "$work/hosttmp" --script "$script" >"$out" 2>&1
rc=$?
[ "$rc" -eq 0 ] || fail "vfsim exited with $rc (a violation or a failed script line)"
grep -q "\[alert\]" "$out" && fail "an alert was shown"
[ -z "$(ls -A "$work/hosttmp")" ] || fail "temporary files stayed: $(ls "$work/hosttmp")"
grep -q '\[ERROR\]' "$log" && fail "the log has ERROR lines"
[ "$(grep -c 'ExtractCommand: upload outcome=Ok status=200' "$log")" -eq 4 ] || fail "not four uploads"

status="$work/status.json"
curl -sf --noproxy '*' "$base/__status" >"$status" || fail "no status from vfservice"
python3 - "$status" <<'PY' || fail "the stored scenes are not as expected"
import json, subprocess, sys
scenes = json.load(open(sys.argv[1]))["extractions"]
assert len(scenes) == 4, f"{len(scenes)} scenes stored"
want = [(False, 1600, 900), (True, 1600, 900), (True, 1600, 900), (False, 1600, 900)]
for scene, (split, w, h) in zip(scenes, want):
    v, m = scene["viewport"], scene["mask"]
    assert m is not None, "a scene without a mask"
    # Independent decoders: djpeg for the beauty, pngcheck for the mask.
    pnm = subprocess.run(["djpeg", "-pnm", v["path"]], capture_output=True, check=True).stdout
    dims = pnm.split(b"\n")[1].split()
    assert (int(dims[0]), int(dims[1])) == (w, h), f"beauty {dims} is not {w}x{h}"
    check = subprocess.run(["pngcheck", m["path"]], capture_output=True, text=True)
    assert check.returncode == 0, check.stdout
    assert f"{w} x {h}" in check.stdout, check.stdout
    assert (m["width"], m["height"]) == (v["width"], v["height"])
    assert scene["metadata"]["hasMask"] is True
print("e2e extract: 4 scenes of 1600x900 with their masks")
PY
echo "stored beauty and mask of the last scene:"
python3 -c 'import json,sys; s=json.load(open(sys.argv[1]))["extractions"][-1]; print(" ", s["viewport"]["path"]); print(" ", s["mask"]["path"])' "$status"
rm -rf "$work"
echo "e2e extract: ok"
