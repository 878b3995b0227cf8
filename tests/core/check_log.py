#!/usr/bin/env python3
"""Checks a run log against an expected text.

The log must decode as CP932, end every line with CR LF (the last line may
have no line end) and match the expected lines, where a line "*" stands for
any number of lines (what a component writes besides its banner) and
"DATE" stands for the build date in the form "Nov 15 2010".
Usage: check_log.py LOG EXPECTED
"""
import re
import sys


def match(lines, i, pattern, j):
    if j == len(pattern):
        return i == len(lines)
    if pattern[j] == "*":
        return any(match(lines, k, pattern, j + 1) for k in range(i, len(lines) + 1))
    if i >= len(lines):
        return False
    want = re.escape(pattern[j]).replace("DATE", r"[A-Z][a-z]{2} [ 0-3][0-9] [0-9]{4}")
    return re.fullmatch(want, lines[i]) is not None and match(lines, i + 1, pattern, j + 1)


def main():
    raw = open(sys.argv[1], "rb").read()
    try:
        text = raw.decode("cp932")
    except UnicodeDecodeError as e:
        sys.exit(f"the log is not CP932: {e}")
    if "\n" in text.replace("\r\n", ""):
        sys.exit("a line feed without carriage return in the log")
    lines = text.split("\r\n")
    with open(sys.argv[2], encoding="utf-8") as f:
        pattern = f.read().split("\n")
    if not match(lines, 0, pattern, 0):
        sys.exit("the log does not match:\n" + text.replace("\r\n", "\n") +
                 "\n---- expected:\n" + "\n".join(pattern))


main()
