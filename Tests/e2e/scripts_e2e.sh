#!/usr/bin/env bash
# The scripts and tools a new user meets first, as README gives them: each answers --help and -h
# with its usage and an example and does nothing else; scripts/demo checks its inputs before it
# touches anything and empties only a folder of its own; scripts/test counts test cases; README
# names the programs where the build puts them.
# usage: scripts_e2e.sh SOURCE_DIR BUILD_DIR NODE VFSIM VFSERVICE SAMPLEGEN BUNDLE
set -uo pipefail
src="$1" build="$2" node="$3" vfsim="$4" vfservice="$5" samplegen="$6" bundle="$7"

. "$(dirname "$0")/e2e_common.sh"
e2e_setup scripts
out="$work/out.txt"
log=/dev/null

# Stand-ins for everything that installs, builds or fetches: a help that calls one is doing more
# than printing its text.
stubs="$work/stubs"
calls="$work/calls"
mkdir -p "$stubs"
: >"$calls"
for tool in sudo apt-get dpkg-query npm cmake ctest ninja git clang-format curl chromium; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$calls" >"$stubs/$tool"
  chmod +x "$stubs/$tool"
done

# ---- --help and -h ----
helps=(
  "$src/scripts/bootstrap" "$src/scripts/demo" "$src/scripts/demo-panel" "$src/scripts/test"
  "$src/scripts/bench" "$src/scripts/ifcimport" "$src/scripts/format-check"
  "$node $src/Tools/gltf/validate.mjs" "$node $src/Tools/demo/report.mjs"
  "$samplegen" "$vfsim" "$vfservice"
)
for cmd in "${helps[@]}"; do
  for flag in --help -h; do
    PATH="$stubs:$PATH" $cmd "$flag" >"$out" 2>&1
    rc=$?
    [ "$rc" -eq 0 ] || fail "$cmd $flag exited with $rc: $(cat "$out")"
    grep -q '^usage: ' "$out" || fail "$cmd $flag printed no usage line"
    grep -q '^Example' "$out" || fail "$cmd $flag gave no example"
    [ "$(wc -l <"$out")" -ge 5 ] || fail "$cmd $flag says too little: $(cat "$out")"
    [ ! -s "$calls" ] || fail "$cmd $flag did more than print its help: $(cat "$calls")"
  done
done

# ---- scripts/demo: its inputs are checked before anything is touched ----
demo() {  # demo EXPECTED_EXIT TEXT ARG...: runs scripts/demo --no-setup ARG...
  local want="$1" text="$2"
  shift 2
  VF_VFSIM="${VF_VFSIM:-$vfsim}" VF_BUNDLE="${VF_BUNDLE:-$bundle}" \
    VF_VFSERVICE="${VF_VFSERVICE:-$vfservice}" "$src/scripts/demo" --no-setup "$@" >"$out" 2>&1
  rc=$?
  [ "$rc" -eq "$want" ] || fail "scripts/demo $* exited with $rc, not $want: $(cat "$out")"
  grep -qF -- "$text" "$out" || fail "scripts/demo $* did not say: $text ($(cat "$out"))"
}
foreign="$work/foreign"
mkdir -p "$foreign"
echo "mine" >"$foreign/keep.txt"
demo 2 "the folder is not empty and no demo made it" --out "$foreign"
demo 2 "the folder is not empty and no demo made it" --out "$foreign/."
[ "$(ls -A "$foreign")" = "keep.txt" ] || fail "a refused --out folder was touched: $(ls -A "$foreign")"
demo 2 "not a folder" --out "$foreign/keep.txt"
demo 2 "--ifc $work/none.ifc: no readable file" --ifc "$work/none.ifc" --out "$work/fresh"
demo 2 "--out needs a value" --out
demo 2 "unknown argument --outt" --outt "$work/fresh"
VF_JOBS=many demo 2 "VF_JOBS must be a positive whole number" --out "$work/fresh"
VF_VFSIM="$work/build/dev/Simulator/vfsim" demo 1 "the build is missing" --out "$work/fresh"
grep -qF "cmake --preset dev && cmake --build --preset dev" "$out" || fail "no way to make the build given"
[ ! -e "$work/fresh" ] || fail "a refused run made its --out folder"
# A folder an earlier demo made is emptied first (here the session then fails at once).
mkdir -p "$work/earlier"
: >"$work/earlier/.vantagefield-demo"
echo "old" >"$work/earlier/old-report.html"
VF_VFSIM=/bin/false demo 1 "vfsim failed" --out "$work/earlier"
[ ! -e "$work/earlier/old-report.html" ] || fail "the demo's own folder was not emptied"
[ -f "$work/earlier/.vantagefield-demo" ] || fail "the demo did not mark its folder"
mkdir -p "$work/empty"
VF_VFSIM=/bin/false demo 1 "vfsim failed" --out "$work/empty"
[ -f "$work/empty/.vantagefield-demo" ] || fail "the demo did not mark the empty folder it used"

# ---- scripts/test: its arguments, and its count of test cases ----
VF_JOBS=0 "$src/scripts/test" >"$out" 2>&1 && fail "scripts/test took VF_JOBS=0"
grep -q "VF_JOBS must be a positive whole number" "$out" || fail "scripts/test: $(cat "$out")"
PATH="$stubs:$PATH" "$src/scripts/test" --bogus >"$out" 2>&1 && fail "scripts/test took --bogus"
[ ! -s "$calls" ] || fail "scripts/test --bogus started: $(cat "$calls")"
results="$work/results"
mkdir -p "$results"
cat >"$results/unit_a_test.xml" <<'XML'
<testsuites tests="3" failures="1" disabled="0" errors="0" name="AllTests">
  <testsuite name="A" tests="3" failures="1" skipped="1">
    <testcase name="One" status="run" result="completed" classname="A" />
    <testcase name="Two" status="run" result="completed" classname="A">
      <failure message="x" type=""><![CDATA[boom]]></failure>
    </testcase>
    <testcase name="Three" status="run" result="skipped" classname="A">
      <skipped message="" />
    </testcase>
  </testsuite>
</testsuites>
XML
cat >"$results/unit_b_test.xml" <<'XML'
<testsuites tests="2" failures="0" disabled="0" errors="0" name="AllTests">
  <testsuite name="B" tests="2" failures="0" skipped="0">
    <testcase name="One" status="run" result="completed" classname="B" />
    <testcase name="Two" status="run" result="completed" classname="B" />
  </testsuite>
</testsuites>
XML
cat >"$work/ctest.log" <<'LOG'
1/4 Test #1: unit_a_test ......................***Failed    0.10 sec
2/4 Test #2: unit_b_test ......................***Failed    0.20 sec
3/4 Test #3: e2e_shell ........................   Passed    2.00 sec
4/4 Test #4: host_c_test ......................***Timeout 600.00 sec
LOG
. "$src/scripts/lib/test-cases.sh"
# a: one passed, one failed, one skipped; b: two passed, failed at exit (one more failed); the
# script passed; c wrote no report.
counted="$(count_cases "$results" "$work/ctest.log")"
[ "$counted" = "4 3 1 4" ] || fail "count_cases gave '$counted', not '4 3 1 4'"

# ---- README names the programs where the build puts them ----
for program in "$vfsim" "$vfservice" "$samplegen" "$bundle"; do
  relative="${program#"$build"/}"
  grep -qE "^ +build/dev/$relative( |$)" "$src/README.md" || fail "README does not name build/dev/$relative"
done

rm -rf "$work"
echo "e2e scripts: ok"
