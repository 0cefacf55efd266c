# Shell functions the benchmark scripts share, as scripts/lib/ does for the scripts. Source it
# from a script that has cd'ed to the checkout and set:
#   WORK  a temporary folder of the run (the servers' logs go there)
# Everything started is appended to the array PIDS; bench_cleanup ends it and removes WORK, and
# bench_trap_cleanup makes that happen at exit.

PIDS=()

bench_cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  PIDS=()
  [[ -n ${WORK:-} ]] && rm -rf "$WORK"
  return 0
}

bench_trap_cleanup() { trap bench_cleanup EXIT; }

# Ends the servers started so far and keeps WORK.
bench_stop_servers() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  PIDS=()
}

# A TCP port on 127.0.0.1 that nothing listens on now.
bench_free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return; }
  done
}

# The descriptor limit for COUNT connections held open by this script and the servers it starts
# (they inherit it); fails with a message when the hard limit is lower.
#   bench_raise_file_limit COUNT
bench_raise_file_limit() {
  ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
  if (($(ulimit -n) < $1 + 100)); then
    echo "bench: ulimit -n is $(ulimit -n), too low for $1 idle connections" >&2
    return 1
  fi
}

# Starts an application server on a free loopback port and waits until it listens; another
# program may take the port first, so it tries five ports. Sets BENCH_ADDRESS (127.0.0.1:PORT)
# and BENCH_PID; the log is $WORK/NAME.log.
#   bench_start_server NAME BINARY [arguments after --listen ADDRESS...]
bench_start_server() {
  local name=$1 binary=$2 port
  shift 2
  for _ in 1 2 3 4 5; do
    port=$(bench_free_port)
    : >"$WORK/$name.log"
    "$binary" --listen "127.0.0.1:$port" "$@" 2>"$WORK/$name.log" &
    BENCH_PID=$!
    for _ in $(seq 100); do
      if grep -q "listening on" "$WORK/$name.log"; then
        BENCH_ADDRESS=127.0.0.1:$port
        PIDS+=("$BENCH_PID")
        return
      fi
      kill -0 "$BENCH_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill "$BENCH_PID" 2>/dev/null
    wait "$BENCH_PID" 2>/dev/null || true
  done
  cat "$WORK/$name.log" >&2
  exit 1
}
