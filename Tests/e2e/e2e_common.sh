# Shared by the end-to-end scripts (sourced): a private HOME and work folder, the add-on's paths
# under it, a failure report, random secrets, vfservice on a free port, and dropping a trigger
# file once the add-on's poller watches.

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

# e2e_random PREFIX BYTES: PREFIX then BYTES random bytes in hex (tokens, passwords).
e2e_random() {
  echo "$1$(od -An -N"$2" -tx1 /dev/urandom | tr -d ' \n')"
}

# e2e_start_service VFSERVICE SRC [OPTION...]: vfservice with $token, $password and $email on a
# free loopback port, serving SRC's web app, its store and output under $work, stopped at exit;
# sets svc, port, base and key (the run's key its own routes need: see e2e_status).
e2e_start_service() {
  local vfservice="$1" src="$2"
  shift 2
  "$vfservice" --token "$token" --password "$password" --email "$email" --port 0 \
    --webapp "$src/Service/webapp" --store "$work/store" "$@" \
    --exit-with-parent 1 >"$work/service.out" 2>&1 &
  svc=$!
  trap 'kill "$svc" 2>/dev/null' EXIT
  port=""
  for _ in $(seq 1 100); do
    port="$(sed -nE 's/^vfservice listening on 127\.0\.0\.1:([0-9]+)$/\1/p' "$work/service.out")"
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || fail "vfservice did not start: $(cat "$work/service.out")"
  key="$(sed -nE 's/^vfservice key: ([0-9a-f]+)$/\1/p' "$work/service.out")"
  [ -n "$key" ] || fail "vfservice printed no key: $(cat "$work/service.out")"
  base="http://127.0.0.1:$port"
}

# e2e_service_for_panel VFSERVICE SRC LONG_EDGE [OPTION...]: a sign-in for the panel ($token,
# $password, $email), vfservice started with it (OPTIONs as e2e_start_service takes them) and a
# settings.cfg that points the add-on at it with highResLongEdge LONG_EDGE; makes the add-on's
# folder and $work/hosttmp, the host's temporary folder.
e2e_service_for_panel() {
  local vfservice="$1" src="$2" edge="$3"
  shift 3
  mkdir -p "$folder" "$work/hosttmp"
  token="$(e2e_random tok 12)"
  password="$(e2e_random pw 6)"
  email="demo@vantagefield.test"
  e2e_start_service "$vfservice" "$src" "$@"
  printf 'webAppUrl=%s/?embed=archicad\napiBaseUrl=%s\nhighResLongEdge=%s\n' "$base" "$base" \
    "$edge" >"$folder/settings.cfg"
}

# e2e_status: vfservice's status report (JSON) on standard output.
e2e_status() {
  curl -sf --noproxy '*' -H "X-Vfservice-Key: $key" "$base/__status"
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
