#!/usr/bin/env python3
"""Runs the command-line runner (the release build: the sanitizers' shadow
memory does not fit under a limit) on programs that make memory without
bound, under a limit on its address space, and on the two other ways a
user starts it that once went wrong.

  arrays, strings, maps, deep:  the program keeps what it makes (arrays,
      strings made by ~, small maps, one ever deeper chain): the runner
      prints the out-of-memory RuntimeError with the line it was raised
      at, and exits with status 1.
  compile:  a generated source too large to compile under the limit: the
      same error, status 1, nothing of it runs.
  caught:  the program catches the error, lets go of what it made and goes
      on: its later lines print and the status is 0.
  literal:  a string literal longer than a string may be (64 MiB): a compile
      error (XCE1027) before anything runs, status 1.
  help:  --help prints the usage (status 0) instead of opening "--help".

Usage: run_out_of_memory.py RUNNER CASE
"""
import os
import resource
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from time_limits import seconds  # noqa: E402

runner = os.path.realpath(sys.argv[1])
case = sys.argv[2]

LIMIT = 640 << 20  # bytes of address space

PROGRAMS = {
    "arrays": 'a: []; for(;;){ a.push_back([1, 2, 3, 4]); }',
    "strings": 's: "x"; 10.times{ s = s ~ s; } a: []; for(i: 0; ; ++i){ a.push_back(s ~ i.to_s); }',
    "maps": 'a: []; for(i: 0; ; ++i){ a.push_back(["key": i, "text": i.to_s, i: [i]]); }',
    "deep": 'd: null; for(i: 0; ; ++i){ d = [d, i]; }',
    "caught": 'a: []; n: 0;\n'
              'try{ for(;;){ a.push_back([1, 2, 3, 4]); } }catch(e){ n = a.size; a = null; ("caught: " ~ e.message).p; }\n'
              'b: []; for(i: 0; i < 100000; ++i){ b.push_back(i.to_s); }\n'
              '("went on: " ~ b.size.to_s ~ " " ~ (n > 1000000).to_s).p;',
}


def run(args, limited):
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))
    return subprocess.run([runner] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=seconds(600),
                          preexec_fn=limit if limited else None)


def check(cond, why, result):
    if not cond:
        sys.exit("%s (status %d)\n---- stdout:\n%s\n---- stderr:\n%s" %
                 (why, result.returncode, result.stdout[-3000:].decode(errors="replace"),
                  result.stderr[-3000:].decode(errors="replace")))


work = tempfile.mkdtemp()
try:
    os.chdir(work)
    if case == "help":
        r = run(["--help"], False)
        out = r.stdout.decode()
        check(r.returncode == 0, "--help did not succeed", r)
        check(out.startswith("usage: xtal") and "--compile IN OUT" in out, "--help did not print the usage", r)
        check(b"XRE1032" not in r.stdout + r.stderr, "--help was taken for a file", r)
        print("xtal --help: the usage, status 0")
        sys.exit(0)
    if case == "literal":
        with open("big.xtal", "w") as f:
            f.write('"before".p;\nx: "' + "a" * ((64 << 20) + 1) + '";\n"after".p;\n')
        r = run(["big.xtal"], False)
        check(r.returncode == 1, "the file was not refused", r)
        check(b"big.xtal:2:XCE1027" in r.stdout, "no compile error at the literal", r)
        check(b"before" not in r.stdout and b"after" not in r.stdout, "part of the file ran", r)
        print("xtal: the over-long literal is a compile error; nothing ran")
        sys.exit(0)
    if case == "compile":
        with open("huge.xtal", "w") as f:
            f.write('"ran".p;\n')
            for i in range(1000000):
                f.write('v%d: [%d, "s%d", %d.5];\n' % (i, i, i, i))
        name = "huge.xtal"
    else:
        with open("grow.xtal", "w") as f:
            f.write(PROGRAMS[case] + "\n")
        name = "grow.xtal"
    r = run([name], True)
    out = r.stdout.decode(errors="replace")
    if case == "caught":
        check(r.returncode == 0, "the program did not go on", r)
        check(out == "caught: out of memory\nwent on: 100000 true\n", "unexpected output", r)
        print("xtal: out of memory caught; the program went on")
        sys.exit(0)
    check(r.returncode == 1, "no orderly error exit", r)
    check(out.startswith("lib::builtin::RuntimeError: out of memory\n"), "not the out-of-memory error", r)
    if case == "compile":
        check("ran" not in out, "part of the file ran", r)
    else:
        check("\tgrow.xtal:1: in toplevel" in out, "not raised where it allocated", r)
    print("xtal: out of memory (%s) is the script's error; status 1" % case)
finally:
    os.chdir("/")
    shutil.rmtree(work, ignore_errors=True)
