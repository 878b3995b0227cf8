#!/usr/bin/env bash
# Every text of the sample game folder, drawn into a string texture by the
# debug program, stays inside its texture: the program never reports
# "テクスチャへの書き込みで範囲外アクセスしました".
# The texts are the string literals of the sample's scripts and info
# scripts (a "%d" filled in with each of 0 to 10), each at every size the
# sample hands to its text helper and in the face the sample uses, the
# default one. A text built at run time joins such literals; a glyph can
# only leave its texture above, below, left of its pen or, as the last
# glyph, past the end, so the literals alone cover every glyph placement.
# A glyph known to reach left of its pen is drawn first, to show that the
# report works in this run. Usage: run_sample_texts.sh DNORVI
set -euo pipefail
NORVI_TIME_LIMITS=$(cd "$(dirname "$0")/../support" && pwd)/time_limits.sh
export NORVI_TIME_LIMITS
. "$NORVI_TIME_LIMITS"
binary=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
sample="$here/../../sample"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/Data"
cp -r "$sample/GameInfos" "$work/"
cp "$sample/Data/Init.xtal" "$work/Data/"
: > "$work/Data/Init2.xtal"

cd "$work"
python3 - "$sample" "$work/Data/Main.xtal" <<'MAKE'
import pathlib
import re
import sys

sample, out = pathlib.Path(sys.argv[1]), sys.argv[2]

def tokens(text):
    """The string literals (as written, escapes kept) of Xtal source."""
    i, found = 0, []
    while i < len(text):
        if text.startswith("//", i):
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
        elif text.startswith("/*", i):
            i = text.index("*/", i) + 2
        elif text[i] == '"':
            j = i + 1
            while text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            found.append((i, text[i + 1:j]))
            i = j + 1
        else:
            i += 1
    return found

def helper_sizes(text):
    """The integer size of each call of the sample's text helper."""
    sizes = set()
    for call in re.finditer(r"(?<!fun )\bmakeText\(", text):
        depth, args, start, i = 0, [], call.end(), call.end()
        while True:
            c = text[i]
            if c == '"':
                i += 1
                while text[i] != '"':
                    i += 2 if text[i] == "\\" else 1
            elif c == "(":
                depth += 1
            elif c == ")" and depth == 0:
                args.append(text[start:i].strip())
                break
            elif c == ")":
                depth -= 1
            elif c == "," and depth == 0:
                args.append(text[start:i].strip())
                start = i + 1
            i += 1
        if len(args) > 2 and args[2].isdigit():
            sizes.add(int(args[2]))
    return sizes

texts, sizes = [], set()
for path in sorted(sample.glob("Data/**/*.xtal")) + sorted(sample.glob("GameInfos/*.xtal")):
    source = path.read_bytes().decode("cp932")
    sizes |= helper_sizes(source)
    for _, literal in tokens(source):
        variants = [literal.replace("%d", str(n)) for n in range(11)] if "%d" in literal else [literal]
        texts += [v for v in variants if v not in texts]
if not sizes or not texts:
    sys.exit(f"nothing found in the sample: sizes {sizes}, {len(texts)} texts")

lines = [
    "class lib::TextScene{",
    "    Update{",
    '        Texture.CreateTextureFromString(0, "A", Size: 24, Font: "ＭＳ Ｐゴシック");',
    "        Texture.ReleaseTexture(0);",
    '        WriteLog("sample texts: control\\n");',
]
for size in sorted(sizes):
    for n, text in enumerate(texts):
        lines.append(f'        WriteLog("sample text {n} at {size}\\n");')
        lines.append(f'        Texture.CreateTextureFromString(0, "{text}", Size: {size});')
        lines.append("        Texture.ReleaseTexture(0);")
open("texts.txt", "wb").write("\n".join(texts).encode("utf-8"))
lines += [
    f'        WriteLog("sample texts: {len(texts)} texts at sizes {sorted(sizes)}\\n");',
    "        Exit();",
    "    }",
    "    Draw{}",
    "    Release{}",
    "    reinitialize{}",
    "}",
    "scene: lib::TextScene();",
    "global::Main: singleton{",
    "    SceneHandle{ return 0; }",
    "    Scene{ return scene; }",
    "    set_Scene(s){ scene = s; }",
    "}",
    "Scene.SetScene(0, scene);",
]
open(out, "wb").write("\n".join(lines).encode("cp932") + b"\n")
MAKE

status=0
SDL_VIDEODRIVER=offscreen timeout "$(seconds 600)" "$binary" 2>stderr.txt || status=$?
if [ "$status" -ne 0 ]; then
  echo "exit code $status, expected 0" >&2
  cat stderr.txt >&2
  iconv -f CP932 -t UTF-8 Log.txt >&2 || true
  exit 1
fi
python3 - <<'CHECK'
import sys

log = open("Log.txt", "rb").read().decode("cp932")
report = "テクスチャへの書き込みで範囲外アクセスしました"
control, done = log.find("sample texts: control"), log.find("sample texts: ", log.find("sample texts: control") + 1)
if control < 0 or done < 0:
    sys.exit("the texts were not all made:\n" + log)
if log.count(report, 0, control) != 1:
    sys.exit("the glyph left of its pen was not reported once: the report does not work here\n" + log)
if report in log[control:]:
    texts = open("texts.txt", encoding="utf-8").read().split("\n")
    outside, text = [], None
    for line in log[control:done].splitlines():
        if line.startswith("sample text "):
            n, size = line.split()[2], line.split()[4]
            text = f"{texts[int(n)]!r} at {size}"
        elif line == report and text not in outside:
            outside.append(text)
    sys.exit("texts of the sample reach outside their textures:\n" + "\n".join(outside))
if "#" in log[control:done]:
    sys.exit("a text failed:\n" + log[control:done])
print(log[done:].splitlines()[0])
CHECK
