#!/usr/bin/env bash
# Runs the shipped program in a copy of the sample game folder whose
# "Data/Init2.xtal" raises an error at its top level, with the launcher
# scene driven to end the program after three frames. The run log must show
# the error's text once, right after that script ran, and the run must go on
# and end in order (exit code 0).
# Usage: run_norvi_script_error.sh BINARY
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
binary=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$here/../../sample/." "$work/"
cd "$work"
rm -f Log.txt save.dat

python3 - <<'PREPARE'
def write(path, text):
    open(path, "wb").write(text.encode("cp932"))

write("Data/Init2.xtal", 'WriteLog("init2: before the error\\n");\n'
                         'throw "Init2の失敗";\n'
                         'WriteLog("init2: after the error\\n");\n')
main = open("Data/Main.xtal", "rb").read().decode("cp932")
anchor = "scene: lib::LauncherScene();"
assert anchor in main
write("Data/Main.xtal", main.replace(anchor, """
class lib::EndingLauncher(lib::LauncherScene){
    _turns: 0;
    Update{
        lib::LauncherScene::Update();
        _turns++;
        WriteLog("launcher turn %d\\n"(_turns));
        if(_turns == 3){ Exit(); }
    }
}
scene: lib::EndingLauncher();"""))
PREPARE

status=0
SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout "$(seconds 600)" "$binary" 2>stderr.txt || status=$?
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0" >&2
  cat stderr.txt >&2
  exit 1
fi

python3 - <<'CHECK'
import sys
raw = open("Log.txt", "rb").read()
lines = raw.decode("cp932").split("\r\n")

def fail(why):
    sys.exit(why + "\n---- log:\n" + "\n".join(lines))

if sum(line.count("Init2の失敗") for line in lines) != 1:
    fail("the error's text is not in the log exactly once")
if "init2: after the error" in lines:
    fail("the script ran on after its error")
at = lines.index("init2: before the error")
if lines[at - 1] != "アプリケーションのバージョン： ver.11171":
    fail("Init2.xtal did not run at the start of the game thread")
if "Init2の失敗" not in lines[at + 1]:
    fail("the error is not logged right after the script ran")
# The rest of the error's text (its backtrace) up to the game list.
end = lines.index("ゲーム情報を取得しています...")
if any(not line.startswith("\t") for line in lines[at + 2:end]):
    fail("more than the error's text between the script and the game list")
tail = lines[lines.index("ターミナルの初期化に成功"):]
want = ["ターミナルの初期化に成功", "launcher turn 1", "launcher turn 2", "launcher turn 3", "メインループを終了"]
if tail[:len(want)] != want:
    fail("the frames after the error did not run as expected")
if lines[-1] != "終了します...":
    fail("the program did not shut down in order")
CHECK
echo "norvi: the error of Data/Init2.xtal logged once, right after it ran; exit code 0"
