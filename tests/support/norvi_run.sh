# Pieces of the end-to-end scripts that run the program in a game folder
# made for the run, for bash. Sourced by those scripts and, through
# NORVI_RUN, by the session scripts they write; brings the time limits.

NORVI_RUN=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/norvi_run.sh
export NORVI_RUN
. "$(dirname "$NORVI_RUN")/time_limits.sh"

# sjis FILE: writes stdin to FILE as games ship their scripts (Shift-JIS).
sjis() { iconv -f UTF-8 -t CP932 > "$1"; }

# enter_game_folder: goes into a new folder, removed at exit, that holds
# "Data", "GameInfos" and the one game "G".
enter_game_folder() {
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  cd "$work"
  mkdir -p Data GameInfos
  echo 'filelocal::Title: "G";' | sjis GameInfos/G.xtal
}

# The end of a "Data/Main.xtal" whose class lib::Launcher is defined
# before: "Main", and a launcher scene of that class set as the game's.
main_tail='
scene: lib::Launcher();
global::Main: singleton{
    SceneHandle{ return 0; }
    Scene{ return scene; }
    set_Scene(s){ scene = s; }
}
Scene.SetScene(0, scene);'

# logged TEXT: whether the run log holds TEXT.
logged() { [ -f Log.txt ] && iconv -f CP932 -t UTF-8 Log.txt 2>/dev/null | grep -qF "$1"; }

# reap PID WHAT: waits for the program PID, started in the background, to
# end and returns its exit code. A hang guard only: a program still running
# long after WHAT is not left behind, and the script exits with 6.
reap() {
  if ! wait_until 300 gone "$1"; then
    echo "still running long after $2" >&2
    kill -9 "$1"
    exit 6
  fi
  local status=0
  wait "$1" || status=$?
  return "$status"
}
gone() { ! kill -0 "$1" 2>/dev/null; }

# show_run: the run's stderr and log, for a failure message.
show_run() {
  cat stderr.txt || true
  iconv -f CP932 -t UTF-8 Log.txt || true
}
