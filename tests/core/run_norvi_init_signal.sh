#!/usr/bin/env bash
# SIGTERM, SIGINT or SIGHUP while "Data/Init.xtal" runs, before the window
# and SDL exist, closes the program in order, as a signal later in the run
# does:
#  returns: the script returns soon after the signal (it loops until the
#           folder "stop" appears, made right after the signal): the usual
#           shutdown runs, its release lines included, and no device is made;
#  stuck:   the script loops for ever: after the bound a stuck game thread
#           gets at shutdown, the program gives the main thread up and ends
#           with the last lines of shutdown;
#  ignored: as returns, but the program was started with the signal ignored
#           (nohup): it stays ignored, start-up goes on and the program,
#           given no "Data/Main.xtal", ends by itself.
# Either way the exit code is 0 and the run log ends with "終了します...".
# The wall-clock timeouts only guard against a hang.
# Usage: run_norvi_init_signal.sh BINARY returns|stuck|ignored TERM|INT|HUP
set -euo pipefail
binary=$(readlink -f "$1")
mode=$2
signal=$3
. "$(dirname "$0")/../support/norvi_run.sh"
enter_game_folder
: > Data/Init2.xtal
case "$mode" in
  returns | ignored) wait_loop='while(!filesystem::is_directory("stop")){}' ;;
  stuck) wait_loop='while(true){}' ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
sjis Data/Init.xtal <<XTAL
WriteLog("init\n");
$wait_loop
WriteLog("init done\n");
XTAL

# Job control, so that the program started in the background keeps the
# default reaction to SIGINT.
cat > session.sh <<'SESSION'
set -u -m
. "$NORVI_RUN"
ignore=()
[ "$2" != ignored ] || ignore=(--ignore-signal="$3")
env "${ignore[@]}" "$1" 2>stderr.txt &
pid=$!
wait_until 300 logged "init" || { echo "Data/Init.xtal never ran" >&2; kill -9 "$pid"; exit 3; }
kill -"$3" "$pid"
mkdir stop
reap "$pid" "SIG$3"
exit $?
SESSION

status=0
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=1 timeout "$(seconds 600)" \
  bash session.sh "$binary" "$mode" "$signal" || status=$?
if [ "$status" -ne 0 ] || grep -q "LeakSanitizer" stderr.txt; then
  echo "$mode: exit code $status, expected 0 without a leak report" >&2
  show_run >&2
  exit 1
fi

python3 - "$mode" <<'CHECK'
import sys

mode = sys.argv[1]
log = open("Log.txt", "rb").read().decode("cp932")

def fail(why):
    sys.exit(f"{mode}: {why}\n---- log:\n{log}")

banner = "\r\n====解放処理======================================================\r\n"
end = "---------------------------------\r\nNorviを解放\r\n終了します..."
if mode == "ignored":
    # Nothing came of the signal: the script went on, then start-up.
    at = log.find("init\r\n")
    if at < 0 or not log[at:].startswith("init\r\ninit done\r\n"):
        fail("the script did not go on after the ignored signal")
    for step in ("[Window]", "メインループを終了", banner + "[Thread]\r\nスレッドを解放\r\n[Sound]\r\n"):
        if step not in log:
            fail(f"start-up or shutdown stopped short of {step!r}")
    if not log.endswith(end):
        fail("the log does not end with the last lines of shutdown")
    print(f"{mode}: the signal the program was started with ignored stayed ignored")
    sys.exit(0)
if mode == "returns":
    # The script's end, then the whole shutdown: every component's release
    # lines, the thread manager first.
    want_from = "init\r\ninit done\r\n" + banner + "[Thread]\r\nスレッドを解放\r\n[Sound]\r\n"
else:
    # Nothing after the script's first line but the last lines of shutdown.
    want_from = "init\r\n" + banner + end
at = log.find("init\r\n")
if at < 0 or not log[at:].startswith(want_from):
    fail("the close is not the one expected")
if not log.endswith(end):
    fail("the log does not end with the last lines of shutdown")
for never in ("[Window]", "メインループ"):
    if never in log:
        fail(f"start-up went on after the signal ({never!r})")
print(f"{mode}: the signal closed the program in order from Data/Init.xtal")
CHECK
