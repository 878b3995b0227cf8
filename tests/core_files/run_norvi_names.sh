#!/usr/bin/env bash
# The shipped program on a game folder as unpacked on Linux: the scripts
# name files in Shift-JIS, the files are on disk under UTF-8 names (one
# under its Shift-JIS bytes, unpacked without conversion). A game whose
# info script and code have Japanese names loads, for each name of a table
# (kana, kanji, the 0x5C trail bytes of "表" and "ソ", letter case that
# differs from the disk's, raw bytes), every kind of file the engine opens:
# a texture with its alpha companion, a wave, an Ogg stream, a font, a data
# file, a replay, an archive, a token file, a script (through the loader,
# Xtal's require and open), and writes data files, replays and a
# screenshot, which get UTF-8 names. Listings give Shift-JIS names: the game
# list and Xtal's filesystem::entries; a name Shift-JIS cannot hold is left
# out with a log line. A second run, by BINARY2, finds the save file under
# another letter case and writes it back there.
# Usage: run_norvi_names.sh BINARY BINARY2
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
first=$(readlink -f "$1")
second=$(readlink -f "$2")
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/../../sample
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

run() {
  local status=0
  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy timeout "$(seconds 600)" "$1" 2>stderr.txt || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$1: exit code $status, expected 0" >&2
    cat stderr.txt >&2
    iconv -f CP932 -t UTF-8 Log.txt >&2 || true
    exit 1
  fi
}

python3 - "$sample" <<'PREPARE'
import os
import shutil
import struct
import sys

sample = sys.argv[1]
MASK = 0x6B

def scrambled(data):
    return bytes(b ^ MASK for b in data)

def write(path, data):
    d = os.path.dirname(path)
    if d:
        os.makedirs(d, exist_ok=True)
    open(path, "wb").write(data)

def script(path, text):
    write(path, text.encode("cp932"))

def bmp(width, height, colour):
    row = bytes(colour) * width
    row += b"\0" * (-len(row) % 4)
    rows = row * height
    header = b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + rows

def wave():
    samples = struct.pack("<8h", *range(0, 8000, 1000))
    fmt = struct.pack("<HHIIHH", 1, 1, 22050, 44100, 2, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(samples)) + samples
    return b"RIFF" + struct.pack("<I", len(body)) + body

# The table: the name as scripts write it, and as it stands on disk.
ROWS = [
    ("がぞう", "がぞう".encode("utf-8")),                   # kana
    ("画像", "画像".encode("utf-8")),                       # kanji
    ("表ソ", "表ソ".encode("utf-8")),                       # trail bytes 0x5C
    ("Ｍｉｘ＿Ａｂｃ", "ｍＩＸ＿ａＢｃ".encode("utf-8")),   # letter case
    ("生データ", "生データ".encode("cp932")),               # raw Shift-JIS bytes
]
folder = "Data/素材/".encode("utf-8")

os.makedirs(b"Data/Scripts", exist_ok=True)
os.makedirs(folder, exist_ok=True)
for i, (name, disk) in enumerate(ROWS):
    base = folder + disk
    write(base + b".bmp", bmp(2, 2, (40 * i, 0, 0)))
    write(base + b"_a.bmp", bmp(1, 1, (255, 255, 255)))  # another size: the merge says so
    write(base + b".wav", wave())
    shutil.copyfile(os.path.join(sample, "Data/Sound/music.ogg"), base + b".ogg")
    os.symlink("/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf", base + b".ttf")
    write(base + b".dat", scrambled(("中身" + name).encode("cp932")))
    write(base + b".rep", struct.pack("<II", 1000 + i, 0))   # seed, no events
    write(base + b".arc", scrambled(struct.pack("<I", 0)))  # an empty archive
    write(base + b".tok", scrambled((b"T%d" % i).ljust(256, b"\0") + b"S".ljust(256, b"\0") + b"V".ljust(8, b"\0")))
    script(base + b".xtal", 'WriteLog("ran %s\\n");\n' % name)

listing = folder + "列挙".encode("utf-8") + b"/"
for disk in ["あ.txt".encode("utf-8"), "表.txt".encode("utf-8"), "生".encode("cp932") + b".txt",
             "\U0001F600.txt".encode("utf-8")]:
    write(listing + disk, b"x")

# Files the scripts create must not exist yet under any spelling.
os.makedirs("screenshot")  # the engine's "ScreenShot", in another case

script("Data/Init.xtal", 'Window.SetClientSize(64, 48);\nWindow.SetWindowMode(true);\n')
script("Data/Init2.xtal", 'WriteLog("names: Init2.xtal\\n");\n')
script("GameInfos/名前テスト.xtal".encode("utf-8"), 'filelocal::Title: "名前テスト";\nfilelocal::Author: "作者";\n')
script("GameInfos/\U0001F600.xtal".encode("utf-8"), 'filelocal::Title: "絵文字";\nfilelocal::Author: "作者";\n')
script("Data/Main.xtal", """
class lib::NamesLauncher{
    _turns: 0;
    _back: false;
    Update{
        _turns++;
        if(_turns == 2 && !_back){ Start(GetGameList()[0]); }
        if(_back){ Exit(); }
    }
    Draw{}
    Release{}
    reinitialize{
        WriteLog("names: games %s\\n"(GetGameList().join(",")));
        if(_turns > 0){ _back = true; }
    }
}
scene: lib::NamesLauncher();
global::Main: singleton{
    SceneHandle{ return 0; }
    Scene{ return scene; }
    set_Scene(s){ scene = s; }
}
Scene.SetScene(0, scene);
""")
names = ", ".join('"%s"' % name for name, _ in ROWS)
script("Data/Scripts/名前テスト.xtal".encode("utf-8"), """
NAMES: [%s];
DIR: "Data\\\\素材\\\\";
class NamesScene{
    _turns: 0;
    Update{
        _turns++;
        if(_turns == 2){ this.run(); }
        if(_turns == 3){
            WriteLog("shot %%d\\n"(Graphic.SaveScreenShot()));
            Exit();
        }
    }
    Draw{ Graphic.DrawBox(Box2D(0, 0, 64, 48), Color: 0x336699); }
    Release{}
    run(){
        WriteLog("names: begin\\n");
        for(i: 0; i < NAMES.size; ++i){
            n: NAMES[i];
            p: DIR ~ n;
            Texture.LoadTexture(i, p ~ ".bmp");
            Sound.LoadWave(i, p ~ ".wav");
            WriteLog("wave %%s: %%d\\n"(n, Audio.PlayWave(i)));
            Sound.LoadOgg(i, p ~ ".ogg");
            WriteLog("ogg %%s: %%d\\n"(n, Audio.PlayOgg(i)));
            WriteLog("font %%s: %%s\\n"(n, AddFont(p ~ ".ttf")));
            s: MemoryStream();
            WriteLog("data %%s: %%s %%s\\n"(n, LoadFile(p ~ ".dat", s), s.to_s));
            SaveFile(p ~ "保存.dat", MemoryStream(n));
            Input.LoadReplay(p ~ ".rep");
            Input.PlayReplay();
            replayed: Rand(1000000);
            Input.StopReplay();
            SetRandomSeed(1000 + i);
            WriteLog("replay %%s: %%s\\n"(n, replayed == Rand(1000000)));
            Input.SaveReplay(p ~ "保存.rep");
            WriteLog("archive %%s: %%d\\n"(n, Archive.LoadArchive(p ~ ".arc")));
            WriteLog("token %%s: %%s\\n"(n, LoadOAuth(p ~ ".tok")));
            WriteLog("script %%s: %%s\\n"(n, LoadScript(p ~ ".xtal", false)));
            require(p);
            f: open(p ~ ".xtal", "rb");
            WriteLog("open %%s: %%d\\n"(n, f.size));
            f.close();
        }
        WriteLog("entries: %%s\\n"(filesystem::entries(DIR ~ "列挙")[].join(",")));
        WriteLog("names: end\\n");
    }
}
Scene.SetScene(1, NamesScene());
Scene.SetTargetScene(1);
""" % names)
PREPARE

run "$first"

python3 - first <<'CHECK'
import os
import sys

which = sys.argv[1]
ROWS = [("がぞう", "がぞう".encode("utf-8")), ("画像", "画像".encode("utf-8")), ("表ソ", "表ソ".encode("utf-8")),
        ("Ｍｉｘ＿Ａｂｃ", "ｍＩＸ＿ａＢｃ".encode("utf-8")), ("生データ", "生データ".encode("cp932"))]
raw = open("Log.txt", "rb").read()
log = raw.decode("cp932")
lines = log.split("\r\n")

def fail(what):
    sys.exit(f"names ({which}): {what}\n{log}")

def expect_line(line):
    if line not in lines:
        fail(f"missing line: {line}")

def script_size(name):
    return len(('WriteLog("ran %s\\n");\n' % name).encode("cp932"))

expect = ["names: begin"]
for name, _ in ROWS:
    path = "Data\\素材\\" + name
    expect += [
        f"#アルファ値情報を表す画像のサイズが適切でありません(FileName:{path}.bmp)",
        f"wave {name}: 1",
        f"ogg {name}: 1",
        f"font {name}: true",
        f"data {name}: true 中身{name}",
        f"replay {name}: true",
        f"archive {name}: 1",
        f"token {name}: true",
        f"ran {name}",
        f"script {name}: true",
        f"ran {name}",
        f"open {name}: {script_size(name)}",
    ]
# The listing logs the name it leaves out, then the script its names.
expect += ["#Shift-JISで表せない名前のため飛ばしました(Data\\素材\\列挙/?.txt)"]
begin, end = lines.index("names: begin"), lines.index("names: end")
entries = lines[end - 1]
if lines[begin:end - 1] != expect:
    got = lines[begin:end - 1]
    first_diff = next((i for i in range(max(len(got), len(expect))) if i >= len(got) or i >= len(expect) or got[i] != expect[i]), None)
    fail(f"game's lines differ at {first_diff}: got {got[first_diff:first_diff + 3]}, expected {expect[first_diff:first_diff + 3]}")
# Shift-JIS names, in listing order; the emoji is left out with its line.
if not entries.startswith("entries: ") or sorted(entries[9:].split(",")) != sorted(["あ.txt", "表.txt", "生.txt"]):
    fail(f"entries: {entries}")
expect_line("#Shift-JISで表せない名前のため飛ばしました(GameInfos/?.xtal)")
expect_line("[name] 名前テスト")
expect_line("names: games 名前テスト")
expect_line("shot 1")
if "テクスチャデータの作成に失敗" in log or "読み込みに失敗" in log:
    fail("a load failed")

# Created files have UTF-8 names (the raw row's folder part too).
folder = "Data/素材/".encode("utf-8")
for name, _ in ROWS:
    for ext in (".dat", ".rep"):
        made = folder + (name + "保存" + ext).encode("utf-8")
        if not os.path.exists(made):
            fail(f"not created under its UTF-8 name: {made.decode('utf-8')} ({os.listdir(folder)})")
data = open(folder + "がぞう保存.dat".encode("utf-8"), "rb").read()
if bytes(b ^ 0x6B for b in data) != "がぞう".encode("cp932"):
    fail(f"saved data: {data!r}")
if sorted(os.listdir("screenshot")) != ["ss00.bmp"] or os.path.exists("ScreenShot"):
    fail(f"screenshot: {os.listdir('.')}")
if not os.path.exists("save.dat"):
    fail("no save.dat")
os.rename("save.dat", "Save.Dat")
CHECK

# The second run finds "Save.Dat" for "save.dat" and writes it back there
# (a new file renamed over it).
before=$(stat -c %i Save.Dat)
run "$second"
python3 - <<'CHECK'
import os
import sys
log = open("Log.txt", "rb").read().decode("cp932")
if "セーブデータのdeserializeに成功\r\n" not in log:
    sys.exit("second run: Save.Dat not read\n" + log)
if os.path.exists("save.dat") or not os.path.exists("Save.Dat"):
    sys.exit(f"second run: save file {os.listdir('.')}")
if sorted(os.listdir("screenshot")) != ["ss00.bmp", "ss01.bmp"]:
    sys.exit(f"second run: screenshots {os.listdir('screenshot')}")
if "names: end\r\n" not in log:
    sys.exit("second run: the game did not finish\n" + log)
CHECK
after=$(stat -c %i Save.Dat)
[ "$before" != "$after" ] || { echo "second run: Save.Dat not written" >&2; exit 1; }
echo "norvi names: Shift-JIS names found their UTF-8 files, new files got UTF-8 names"
