#!/usr/bin/env python3
"""Runs the shipped program with a launcher scene that, once told to, makes
memory without bound in one way (the case), under a limit on the process's
address space: what the running program uses then, and a fixed margin (its
start-up reserves differ from machine to machine, so the limit is set once
it runs, before anything is made).

  arrays, strings, maps, deep:  "Update" keeps what it makes (arrays, strings
      made by ~, small maps, one ever deeper chain). The out-of-memory
      error is logged, then the engine's "#" line; the box cannot be shown
      here, so it counts as answered: the run ends in order (exit code 0,
      the log's last line written).
  compile:  "Update" loads a generated script too large to compile: the
      load logs the error and the "#" line, with no compile-error box, and
      the run ends in order.
  caught:  "Update" catches the error and lets go of what it made: the game
      goes on for three more frames and ends by "Exit" with no "#" line.

Usage: run_norvi_out_of_memory.py BINARY CASE
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from game_folder import main_scene, norvi_env, read_log, write_game_folder  # noqa: E402
from time_limits import seconds  # noqa: E402

binary = os.path.realpath(sys.argv[1])
case = sys.argv[2]

MARGIN = 384 << 20  # bytes of address space over what the running program uses

ERROR_LINE = "lib::builtin::RuntimeError: out of memory"
ENGINE_LINE = "#[Norvi::ReportOutOfMemory] スクリプトのメモリが足りなくなったため終了します"

BODIES = {
    "arrays": 'a: []; for(;;){ a.push_back([1, 2, 3, 4]); }',
    "strings": 's: "x"; 10.times{ s = s ~ s; } a: []; for(i: 0; ; ++i){ a.push_back(s ~ i.to_s); }',
    "maps": 'a: []; for(i: 0; ; ++i){ a.push_back(["key": i, "text": i.to_s, i: [i]]); }',
    "deep": 'd: null; for(i: 0; ; ++i){ d = [d, i]; }',
    "compile": 'WriteLog("oom: LoadScript " ~ LoadScript("Data/Huge.xtal", false).to_s ~ "\\n");',
    "caught": 'a: []; try{ for(;;){ a.push_back([1, 2, 3, 4]); } }'
              ' catch(e){ a = null; WriteLog("oom: caught " ~ e.message ~ "\\n"); _ending = 3; }',
}
if case not in BODIES:
    sys.exit("unknown case " + case)

MAIN = """
class lib::Launcher{
    _frames: 0;
    _started: false;
    _ending: 0;
    reinitialize(){}
    Update{
        _frames++;
        if(_frames == 1){ WriteLog("oom: ready\\n"); }
        if(_ending > 0){ _ending--; if(_ending == 0){ WriteLog("oom: exit\\n"); Exit(); } return; }
        if(_started){ return; }
        try{ FileStream("go", "r").close(); }catch(e){ return; }
        _started = true;
        WriteLog("oom: start\\n");
        %s
        WriteLog("oom: after\\n");
    }
    Draw{}
    Release{}
}""" % BODIES[case] + main_scene("lib::Launcher()")


def log_lines():
    try:
        return read_log(".").split("\r\n")
    except FileNotFoundError:
        return []


def vm_size(pid):
    for line in open("/proc/%d/status" % pid):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) << 10
    raise RuntimeError("no VmSize")


work = tempfile.mkdtemp()
try:
    os.chdir(work)
    os.makedirs("Data/Scripts")
    write_game_folder(".", {"GameInfos/G.xtal": 'filelocal::Title: "G";\n', "Data/Main.xtal": MAIN})
    if case == "compile":
        # About 40 MB of definitions: compiling it needs far more than the margin.
        with open("Data/Huge.xtal", "w") as f:
            f.write('WriteLog("oom: huge ran\\n");\n')
            for i in range(1000000):
                f.write('v%d: [%d, "s%d", %d.5];\n' % (i, i, i, i))

    env = norvi_env()
    proc = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    deadline = time.time() + seconds(120)
    while "oom: ready" not in log_lines():
        if proc.poll() is not None or time.time() > deadline:
            proc.kill()
            sys.exit("the launcher scene did not start\n" + "\n".join(log_lines()))
        time.sleep(0.1)
    limit = vm_size(proc.pid) + MARGIN
    resource.prlimit(proc.pid, resource.RLIMIT_AS, (limit, limit))
    open("go", "w").close()
    try:
        output, _ = proc.communicate(timeout=seconds(600))
    except subprocess.TimeoutExpired:
        proc.kill()
        sys.exit("the run did not end\n" + "\n".join(log_lines()))
    lines = log_lines()

    def fail(why):
        sys.exit("%s (exit code %d)\n---- output:\n%s\n---- log:\n%s" %
                 (why, proc.returncode, output.decode(errors="replace"), "\n".join(lines)))

    if proc.returncode != 0:
        fail("the run did not end in order")
    if lines[-1] != "終了します...":
        fail("the log's last line is not the last line of shutdown")
    if "メインループを終了" not in lines:
        fail("the game thread did not end in order")
    if "oom: start" not in lines:
        fail("the scene never started making memory")
    if case == "caught":
        if "oom: caught out of memory" not in lines or "oom: exit" not in lines:
            fail("the script did not catch the error and go on")
        if ENGINE_LINE in lines or any(line.startswith(ERROR_LINE) for line in lines):
            fail("a caught error was reported")
        print("norvi: out of memory caught by the script; the game went on and ended by Exit")
        sys.exit(0)
    at = [i for i, line in enumerate(lines) if line.startswith(ERROR_LINE)]
    if len(at) != 1:
        fail("the out-of-memory error is not logged once")
    if ENGINE_LINE not in lines[at[0]:]:
        fail("the engine's line does not follow the error")
    if case == "compile":
        if "oom: huge ran" in lines or "oom: LoadScript false" not in lines:
            fail("the load did not fail")
    elif "oom: after" in lines:
        fail("the script ran on after the error")
    print("norvi: out of memory (%s) logged with the engine's line; the run ended in order" % case)
finally:
    os.chdir("/")
    shutil.rmtree(work, ignore_errors=True)
