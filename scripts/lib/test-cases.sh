# Sourced by scripts/test: counts the test cases of one preset's run (bash).
#
# count_cases GTEST_DIR CTEST_LOG prints "PASSED FAILED SKIPPED PROGRAMS". A GoogleTest program
# counts its cases from the XML report it wrote into GTEST_DIR (GTEST_OUTPUT=xml:GTEST_DIR/); a
# program that failed with all its cases passed (a sanitizer's report at exit) counts one failed
# case more. Any other CTest entry (a script, a fuzz replay) is one case, as is a program that
# wrote no report (it crashed or timed out first).
count_cases() {
  local dir="$1" log="$2"
  # CTest's result lines: "  3/95 Test  #7: unit_foo_test ....   Passed    1.2 sec".
  sed -nE 's/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: ([^ ]+) \.*[ *]+(Passed|Failed|Timeout|Exception|Not Run).*$/\1 \2/p' "$log" |
    while read -r name outcome; do
      local xml="$dir/$name.xml"
      if [ -f "$xml" ]; then
        awk -v outcome="$outcome" '
          function close_case() {
            if (!open) return
            if (failed) f++; else if (result == "skipped" || status == "notrun") s++; else p++
            open = 0
          }
          /<testcase / {
            close_case()
            open = 1; failed = 0
            result = $0; sub(/.* result="/, "", result); sub(/".*/, "", result)
            status = $0; sub(/.* status="/, "", status); sub(/".*/, "", status)
          }
          /<failure/ { failed = 1 }
          END {
            close_case()
            if (outcome != "Passed" && f == 0) f = 1
            print p + 0, f + 0, s + 0
          }' "$xml"
      elif [ "$outcome" = "Passed" ]; then
        echo "1 0 0"
      else
        echo "0 1 0"
      fi
    done |
    awk '{ p += $1; f += $2; s += $3; n++ } END { print p + 0, f + 0, s + 0, n + 0 }'
}
