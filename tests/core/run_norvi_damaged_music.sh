#!/usr/bin/env bash
# Runs the shipped program in copies of the sample game folder whose music
# ("Data/Sound/music.ogg", which the launcher loads at its start) is
# damaged as a user meets it: a few bytes changed and the page checksums
# made right again. Each damage once ended the program (a division by zero
# in libvorbis) or leaked inside vorbisfile (the debug build's exit code).
# The launcher must start anyway: the log has the load's failure line and
# the launcher's start; its "PlayOgg" of the slot left free is then the
# run-time error of an empty slot, after which the program closes in order
# (exit code 0; the debug build's would be 1 after a leak).
# Usage: run_norvi_damaged_music.sh BINARY
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
binary=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for damage in codebook stray-page; do
  mkdir "$work/$damage"
  cp -r "$here/../../sample/." "$work/$damage/"
  cd "$work/$damage"
  rm -f Log.txt save.dat
  python3 - "$damage" "$here/../support" <<'PREPARE'
import sys
sys.path.insert(0, sys.argv[2])
from ogg_pages import repair

music = open("Data/Sound/music.ogg", "rb").read()
assert len(music) == 24946, "the damage is placed for the sample's music as committed"
if sys.argv[1] == "codebook":
    music = music[:787] + b"\x84" + music[788:]
else:
    # The two header pages, then a page header of version "O" with no
    # segments, page number 2^24, as the Ogg fuzzer made it.
    stray = b"OggS" + b"Og" + b"gS\0\x02Og!\x08" + bytes(4) + (1 << 24).to_bytes(4, "little") + bytes(5)
    music = music[:3381] + stray
open("Data/Sound/music.ogg", "wb").write(repair(music))

PREPARE

  status=0
  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout "$(seconds 600)" "$binary" 2>stderr.txt || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$damage: exit code $status, expected 0" >&2
    cat stderr.txt >&2
    exit 1
  fi

  python3 - "$damage" <<'CHECK'
import sys
lines = open("Log.txt", "rb").read().decode("cp932").split("\r\n")

def fail(why):
    sys.exit(sys.argv[1] + ": " + why + "\n---- log:\n" + "\n".join(lines))

expected = [
    "#OGGファイルの読み込みに失敗しました(FileName:Data/Sound/music.ogg)",
    "#存在しないOGGデータを再生しようとしました(Handle:0)",
    "ターミナルの初期化に成功",
    "メインループを終了",
]
at = 0
for line in expected:
    if line not in lines[at:]:
        fail("missing, or out of order: " + line)
    at = lines.index(line, at) + 1
if lines[-1] != "終了します...":
    fail("the program did not end in order")
CHECK
  cd "$work"
done
