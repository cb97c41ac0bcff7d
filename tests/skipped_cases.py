#!/usr/bin/env python3
"""Reads out the cases of a ctest run that skipped themselves, with their reasons.

Usage: skipped_cases.py FILE
FILE holds one line a case, "Suite.Case<TAB>program<TAB>reason", written by each test program
(tests/support/TestProcess.cpp). Prints them, sorted, and how many; ctest shows this test as
skipped when any case was. Fails when a case skipped without saying why: a skip must tell the
reader of the run what was not checked and what it would take.
"""
import os
import sys

path = sys.argv[1]
lines = []
if os.path.exists(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
cases = []
problems = []
for line in lines:
    parts = line.split("\t", 2)
    if len(parts) != 3:
        problems.append("unreadable line in %s: %r" % (path, line[:120]))
        continue
    name, program, reason = parts
    reason = reason.strip()
    if not reason:
        problems.append("%s (%s) skipped without a reason" % (name, program))
    cases.append((program, name, reason))
if cases:
    print("Skipped cases (%d), each with why:" % len(cases))
    for program, name, reason in sorted(set(cases)):
        print("  %s (%s): %s" % (name, program, reason or "no reason given"))
else:
    print("No case skipped itself.")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
