#!/usr/bin/env bash
# Set-up (only what building and running need), build norvi, and run it in
# the sample game folder (under Xvfb when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."

# Signals this script was started with ignored (nohup, a script's
# background job): norvi gets them ignored too.
ignored=$(trap -p)

# Ctrl+C during the set-up and the build stops the script: by itself bash
# goes on after a command that did not die of it.
trap 'trap - INT; kill -s INT $$' INT
bash scripts/build.sh --run --target norvi
cd sample
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ] || [ -n "${SDL_VIDEODRIVER:-}" ]; then
  exec ../build/bin/norvi "$@"
fi

# No display: a virtual X server of our own, in a session of its own so
# that what the terminal sends (Ctrl+C, its hang-up) reaches norvi, which
# closes in order, and not the server under it. The server is stopped once
# norvi has ended, on every way out of this script.
work=$(mktemp -d)
xvfb=
stop_xvfb() {
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || :
    wait "$xvfb" 2>/dev/null || :
    xvfb=
  fi
  rm -rf "$work"
}
# Once norvi runs ($! is then its pid, not the server's), a signal that
# reaches this script is passed on to it (it got the terminal's own
# already), and the script goes on waiting for its end; before, the script
# stops there.
on_signal() {
  if [ -n "$xvfb" ] && [ "$!" != "$xvfb" ]; then
    kill -s "$1" "$!" 2>/dev/null || :
  else
    stop_xvfb
    trap - "$1"
    kill -s "$1" $$
  fi
}
trap stop_xvfb EXIT
trap 'on_signal INT' INT
trap 'on_signal TERM' TERM
trap 'on_signal HUP' HUP
trap 'on_signal QUIT' QUIT

# The server takes every cookie of its file, whatever display it names;
# the display number is known only once the server has chosen it.
cookie=$(mcookie)
: > "$work/server"
xauth -q -f "$work/server" add :0 . "$cookie"
mkfifo "$work/display"
setsid Xvfb -displayfd 3 -auth "$work/server" -nolisten tcp -screen 0 1280x1024x24 \
  3>"$work/display" </dev/null >/dev/null 2>"$work/xvfb.txt" &
xvfb=$!
if ! read -r number < "$work/display"; then
  cat "$work/xvfb.txt" >&2
  echo "Xvfb did not start" >&2
  exit 1
fi
export DISPLAY=:$number XAUTHORITY=$work/client
: > "$XAUTHORITY"
xauth -q -f "$XAUTHORITY" add "$DISPLAY" . "$cookie"
echo "No display: the game runs in a virtual X server (Xvfb, $DISPLAY); Ctrl+C closes it." >&2

# norvi runs in this script's process group, the terminal's, so the
# terminal's Ctrl+C and hang-up reach it directly. A background command of
# a script starts with SIGINT and SIGQUIT ignored: norvi gets back the
# default for each, unless this script was started with it ignored.
start=(env)
for signal in INT QUIT; do
  grep -qx "trap -- '' SIG$signal" <<< "$ignored" || start+=(--default-signal="$signal")
done
"${start[@]}" ../build/bin/norvi "$@" &
while :; do
  # A trapped signal cuts the wait short without naming norvi.
  unset ended
  status=0
  wait -p ended "$!" || status=$?
  [ -z "${ended:-}" ] || break
done
# norvi's status is the script's, whatever comes now.
trap '' INT TERM HUP QUIT
stop_xvfb
exit "$status"
