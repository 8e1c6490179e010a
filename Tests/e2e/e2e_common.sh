# Shared by the end-to-end scripts (sourced): a private HOME and work folder, the add-on's paths
# under it, a failure report, and dropping a trigger file once the add-on's poller watches.

# e2e_setup LABEL: sets work, HOME, folder, logs, log, out; LABEL names the test in failures.
e2e_setup() {
  e2e_label="$1"
  local base="${VF_TEST_TMP:-${TMPDIR:-/tmp}}"
  mkdir -p "$base"
  work="$(mktemp -d "$base/e2e-$1-XXXXXX")"
  export HOME="$work/home"
  mkdir -p "$HOME"
  folder="$HOME/Library/Application Support/VantagefieldAI/Archicad"
  logs="$folder/logs"
  log="$logs/vantagefield.log"
  out="$work/vfsim.out"
}

fail() {
  echo "e2e $e2e_label: FAIL: $*"
  echo "---- vfsim output"; cat "$out" 2>/dev/null
  echo "---- log"; cat "$log" 2>/dev/null
  exit 1
}

# drop_trigger PID NAME: creates trigger_NAME from outside once the poller of vfsim PID watches.
drop_trigger() {
  local pid="$1" name="$2"
  for _ in $(seq 1 200); do
    grep -q "TriggerFilePoller: watching " "$log" 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "TriggerFilePoller: watching " "$log" 2>/dev/null || { kill "$pid" 2>/dev/null; fail "the poller never started"; }
  : >"$folder/trigger_$name"
}
