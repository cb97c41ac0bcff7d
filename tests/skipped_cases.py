#!/usr/bin/env python3
"""Reads out the cases of a ctest run that skipped themselves, with their reasons.

Usage: skipped_cases.py FILE
       skipped_cases.py --count FILE JUNIT
FILE holds one line a case, "Suite.Case<TAB>program<TAB>reason", written by each test program
(tests/support/TestProcess.cpp). Prints them, sorted, and how many; ctest shows this test as
skipped when any case was. Fails when a case skipped without saying why: a skip must tell the
reader of the run what was not checked and what it would take.

With --count, prints only how many cases of the run skipped: those FILE names, and each ctest
entry of the run's JUnit report (ctest --output-junit) that skipped as a whole by its skip status
(a script that found a tool missing). An entry skipped by its output is a GoogleTest program whose
every case skipped, each of them in FILE already, or this list's own entry.
"""
import os
import sys
import xml.etree.ElementTree as ElementTree

# How ctest's JUnit report says an entry skipped by its exit status (SKIP_RETURN_CODE), not by
# what it printed (SKIP_REGULAR_EXPRESSION).
SKIPPED_BY_STATUS = "SKIP_RETURN_CODE"


def read_cases(path):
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
    return cases, problems


def whole_entries_skipped(junit):
    """The entries of a JUnit report that skipped as a whole, apart from GoogleTest programs."""
    if not os.path.exists(junit):
        return 0
    count = 0
    for case in ElementTree.parse(junit).getroot().iter("testcase"):
        skipped = case.find("skipped")
        if skipped is not None and skipped.get("message", "").startswith(SKIPPED_BY_STATUS):
            count += 1
    return count


if sys.argv[1] == "--count":
    cases, _ = read_cases(sys.argv[2])
    print(len({(program, name) for program, name, _ in cases}) + whole_entries_skipped(sys.argv[3]))
    sys.exit(0)

path = sys.argv[1]
cases, problems = read_cases(path)
if cases:
    print("Skipped cases (%d), each with why:" % len(cases))
    for program, name, reason in sorted(set(cases)):
        print("  %s (%s): %s" % (name, program, reason or "no reason given"))
else:
    print("No case skipped itself.")
for problem in problems:
    print(problem)
sys.exit(1 if problems else 0)
