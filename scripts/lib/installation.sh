# Shell functions that set up a whole Velmora installation on loopback, for the demo and the
# end-to-end tests. Source it; every function expects:
#   BIN   the program folder (build/bin)      SRC   the checkout
#   WORK  a folder for this installation (must be readable by the terminal server's account)
# and appends what it starts to the array PIDS (kill them, then call installation_stop).

installation_wait_for() {  # SECONDS COMMAND...: true once COMMAND succeeds
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do "$@" >/dev/null 2>&1 && return 0; sleep 0.1; done
  return 1
}

installation_port_answers() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# xrdp on 127.0.0.1:3389 (the client's fixed Remote Desktop port); sets RDP_ACCOUNT, RDP_PASSWORD.
installation_start_xrdp() {
  RDP_ACCOUNT=$("$SRC/scripts/xrdp-fixture" start "$WORK/xrdp" 3389 | tail -n 1)
  RDP_PASSWORD=$("$SRC/scripts/xrdp-fixture" password)
}

# An installation with one sign-in user mapped to the terminal server's account: in the
# database DB when it is set, in a new SQLite file otherwise.
#   installation_seed USER PASSWORD   (sets DB)
installation_seed() {
  DB=${DB:-sqlite:$WORK/velmora.db}
  "$BIN/velmora-admin" init --db "$DB" >/dev/null
  # Passwords go through standard input, never the command line that ps shows.
  printf '%s\n' "$RDP_PASSWORD" |
    "$BIN/velmora-admin" winuser add "$RDP_ACCOUNT" --password-stdin --db "$DB" >/dev/null
  printf '%s\n' "$2" |
    "$BIN/velmora-admin" user add "$1" --password-stdin --win-user "$RDP_ACCOUNT" --db "$DB" >/dev/null
}

# installation_add_app USER CODE NAME FILE DIR [DEFAULT]
installation_add_app() {
  "$BIN/velmora-admin" app add "$2" --name "$3" --file "$4" --dir "$5" --db "$DB" >/dev/null
  "$BIN/velmora-admin" grant "$1" "$2" --default "${6:-0}" --db "$DB" >/dev/null
}

# The application server on a free loopback port (sets APP_PORT). With INSTALLATION_TLS=1 it
# speaks TLS under a key pair made here, whose pin the profile then carries (sets TLS_PIN).
#   installation_start_appserver [NAME [MORE_OPTIONS...]]   its log is WORK/NAME.log
installation_start_appserver() {
  local name=${1:-appserver}
  shift $(($# ? 1 : 0))
  APP_PORT=${APP_PORT:-$((20000 + RANDOM % 12000))}
  local tls=()
  if [[ ${INSTALLATION_TLS:-0} == 1 ]]; then
    TLS_PIN=$("$BIN/velmora-admin" tls make --cert "$WORK/appserver.crt" --key "$WORK/appserver.key")
    tls=(--tls-cert "$WORK/appserver.crt" --tls-key "$WORK/appserver.key")
  fi
  "$BIN/velmora-appserver" --listen "127.0.0.1:$APP_PORT" --db "$DB" "${tls[@]}" "$@" \
    2>"$WORK/$name.log" &
  PIDS+=($!)
  installation_wait_for 10 installation_port_answers "$APP_PORT" ||
    { echo "the application server did not start" >&2; return 1; }
}

# nginx as the lookup web server on LOOKUP_HOST's port, publishing CODE's address 127.0.0.1.
#   installation_start_lookup LOOKUP_HOST CODE
installation_start_lookup() {
  mkdir -p "$WORK/www"
  "$BIN/velmora-admin" lookup publish --root "$WORK/www" --code "$2" --ip 127.0.0.1 >/dev/null
  "$SRC/scripts/nginx-fixture" start "$WORK/www" "${1##*:}" >/dev/null
}

# A copy of the program folder with the customer's profile and the shipped message catalogue
# (sets PROGRAM). With RDP_SERVER (HOST[:PORT]) set, the profile names that terminal server.
#   installation_program_folder CODE
installation_program_folder() {
  PROGRAM=$WORK/program
  cp -r "$BIN" "$PROGRAM"
  cp "$SRC/assets/client.ini" "$PROGRAM/client.ini"
  "$BIN/velmora-admin" profile make --code "$1" --port "$APP_PORT" --out "$PROGRAM/VOdavaz.dat" \
    ${TLS_PIN:+--tls-pin "$TLS_PIN"} ${RDP_SERVER:+--rdp-server "$RDP_SERVER"} >/dev/null
}

# An Xvfb display of 1024 x 768 (sets DISPLAY).
installation_start_xvfb() {
  # Xvfb picks a free display itself and writes its number once it is ready.
  # Each display its own file for its number, since several may start one after the other.
  local number
  number=$(mktemp "$WORK/xvfb-display-XXXXXX")
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$number" >"$WORK/xvfb.log" 2>&1 &
  PIDS+=($!)
  installation_wait_for 10 test -s "$number" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=:$(head -n 1 "$number")
}

APP_TITLE=Velmora远程接入软件V2.0  # the caption of the client's notices

installation_find_window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
installation_window_exists() { [[ -n $(installation_find_window "$1") ]]; }
installation_window_gone() { ! installation_window_exists "$1"; }
# The sign-in has answered: the selection dialog, or a notice.
installation_sign_in_answered() {
  installation_window_exists 选择要运行的程序 || installation_window_exists "$APP_TITLE"
}

# The user name and the password, each typed over whatever its field holds; the focus starts in
# the user field.   installation_type_credentials USER PASSWORD
installation_type_credentials() {
  xdotool key --delay 60 ctrl+a BackSpace
  xdotool type --delay 60 "$1"
  xdotool key --delay 60 Tab ctrl+a BackSpace
  xdotool type --delay 60 "$2"
}

# Signs in as a user would: name, password, the remember box, Enter; then Enter in the
# selection dialog for the preselected first entry.   installation_sign_in USER PASSWORD
installation_sign_in() {
  installation_wait_for 20 installation_window_exists 连接 || { echo "no login window" >&2; return 1; }
  xdotool windowfocus --sync "$(installation_find_window 连接)"
  sleep 1
  installation_type_credentials "$1" "$2"
  xdotool key --delay 60 Tab Tab Tab space Return
  # xdotool types a character outside the keyboard map by remapping a key, and the client may
  # miss the first such character. A refused sign-in is typed again, as a user would, with the
  # focus back in the user field; a real refusal still fails after the last attempt.
  local attempt
  installation_wait_for 30 installation_sign_in_answered || true
  for attempt in 2 3; do
    installation_window_exists 选择要运行的程序 && break
    installation_window_exists "$APP_TITLE" || break
    echo "sign-in refused, typing again (attempt $attempt)" >&2
    xdotool windowfocus --sync "$(installation_find_window "$APP_TITLE")"
    xdotool key Return
    installation_wait_for 5 installation_window_gone "$APP_TITLE" || true
    xdotool windowfocus --sync "$(installation_find_window 连接)"
    sleep 1
    installation_type_credentials "$1" "$2"
    xdotool key Return
    installation_wait_for 20 installation_sign_in_answered || true
  done
  installation_window_exists 选择要运行的程序 || { echo "no selection dialog" >&2; return 1; }
  xdotool windowfocus --sync "$(installation_find_window 选择要运行的程序)"
  sleep 1
  xdotool key Return
}

# A picture of the whole display, for a failure report.   installation_screenshot PATH
installation_screenshot() { import -window root "$1" 2>/dev/null && echo "screenshot: $1"; }

installation_stop() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  "$SRC/scripts/nginx-fixture" stop "$WORK/www" >/dev/null 2>&1 || true
  "$SRC/scripts/xrdp-fixture" stop "$WORK/xrdp" >/dev/null 2>&1 || true
}
