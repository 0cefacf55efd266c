# Shell fixture for tests against velmora-test-rdp-server: a display, a PulseAudio server with a
# null sink, the server itself, its control socket and its event file. Source it with WORK set to
# a fresh folder and BIN to the program folder; call fixture_stop on exit (it ends what was
# started here, by process id).

FIXTURE_PIDS=()

fixture_stop() {
  local pid
  for pid in "${FIXTURE_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${FIXTURE_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  FIXTURE_PIDS=()
}

fixture_wait_for() {  # SECONDS COMMAND...: true once COMMAND succeeds
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

fixture_free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Xvfb on a display it picks itself; exports DISPLAY.
fixture_start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$WORK/xvfb.display" >"$WORK/xvfb.log" 2>&1 &
  FIXTURE_PIDS+=($!)
  fixture_wait_for 10 test -s "$WORK/xvfb.display" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$(head -n 1 "$WORK/xvfb.display")
}

# PulseAudio of its own with one null sink, FIXTURE_SINK, as the default output; exports
# PULSE_SERVER so that every client started afterwards plays into it.
FIXTURE_SINK=velmora_test_sink
fixture_start_pulse() {
  mkdir -p "$WORK/pulse"
  HOME=$WORK/pulse XDG_RUNTIME_DIR=$WORK/pulse pulseaudio --daemonize=no --exit-idle-time=-1 -n \
    --load="module-null-sink sink_name=$FIXTURE_SINK" \
    --load="module-native-protocol-unix socket=$WORK/pulse/native auth-anonymous=1" \
    >"$WORK/pulse.log" 2>&1 &
  FIXTURE_PIDS+=($!)
  export PULSE_SERVER=unix:$WORK/pulse/native
  fixture_wait_for 10 pactl info || { echo "PulseAudio did not start" >&2; return 1; }
  pactl set-default-sink "$FIXTURE_SINK"
}

# Records the null sink's monitor into FILE (raw s16le, 44.1 kHz, stereo) until fixture_stop.
fixture_record_sink() {
  parec -d "$FIXTURE_SINK.monitor" --raw --format=s16le --rate=44100 --channels=2 >"$1" &
  FIXTURE_PIDS+=($!)
}

# The server on a free port with a control socket and the event file EVENTS; extra arguments go
# to it. Sets RDP_PORT and CONTROL_PORT.
EVENTS=
fixture_start_server() {
  RDP_PORT=$(fixture_free_port)
  CONTROL_PORT=$(fixture_free_port)
  EVENTS=$WORK/events.txt
  "$BIN/velmora-test-rdp-server" --port "$RDP_PORT" --control "$CONTROL_PORT" --events "$EVENTS" \
    "$@" >"$WORK/server.log" 2>&1 &
  FIXTURE_PIDS+=($!)
  fixture_wait_for 20 grep -q " listening " "$EVENTS" || { echo "the server did not start" >&2; return 1; }
}

# One control command; prints the server's answer.
fixture_control() {
  local reply
  exec 4<>"/dev/tcp/127.0.0.1/$CONTROL_PORT"
  printf '%s\n' "$1" >&4
  read -r -t 5 reply <&4
  exec 4>&-
  printf '%s\n' "$reply"
}

# The event lines without their time: "kind fields...".
fixture_events() { cut -d' ' -f2- "$EVENTS"; }
fixture_has_event() { fixture_events | grep -qx -- "$1"; }  # LINE (a grep regex, whole line)
fixture_wait_event() {                                    # SECONDS LINE
  fixture_wait_for "$1" fixture_has_event "$2"
}
# The time of the first event matching LINE, in milliseconds.
fixture_event_time() { grep -m1 -x -- "[0-9]* $1" "$EVENTS" | cut -d' ' -f1; }
