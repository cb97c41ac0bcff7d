#!/usr/bin/env python3
"""Counts the cases of one ctest run: how many passed, failed and skipped.

Usage: case_counts.py RESULTS JUNIT LISTING
RESULTS holds one line a GoogleTest case that ended, "passed|failed|skipped<TAB>Suite.Case<TAB>program"
(tests/support/TestProcess.cpp); JUNIT is the run's report (ctest --output-junit); LISTING is what
`ctest --show-only=json-v1` says of the tree's tests. Prints "PASSED FAILED SKIPPED".

A ctest entry that runs a GoogleTest program counts its cases, those of its program its filter
names; when the entry failed with no case of it failed (it crashed, timed out, or a sanitizer
reported at its end) the entry counts as one failed case more, and an entry that ended well with
no case noted (a program that keeps no list) as one passed case. Any other entry, a script, is
one case: passed, failed, or skipped when it said so by its exit status. The list of skipped cases'
own entry, which shows as skipped whenever a case did, counts as passed when it ran: it checked
that every skip has its reason, and the skipped cases are counted themselves.
"""
import fnmatch
import json
import os
import sys
import xml.etree.ElementTree as ElementTree

# How ctest's JUnit report says an entry skipped by its exit status (SKIP_RETURN_CODE) or by what
# it printed (SKIP_REGULAR_EXPRESSION). Any other entry that did not run (a fixture that failed, a
# program missing) counts among the failed, as in ctest's own summary.
SKIPPED_BY_STATUS = "SKIP_RETURN_CODE"
SKIPPED_BY_OUTPUT = "SKIP_REGULAR_EXPRESSION"


def read_results(path):
    results = []
    if os.path.exists(path):
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.rstrip("\n").split("\t")
                if len(parts) == 3 and parts[0] in ("passed", "failed", "skipped"):
                    results.append(tuple(parts))
    return results


def gtest_run(command):
    """(program, filter) of an entry that runs a GoogleTest program of the tree, else None."""
    programs = [os.path.basename(word) for word in command if os.path.basename(word).startswith("test_")]
    if not programs:
        return None
    filters = [word.split("=", 1)[1] for word in command if word.startswith("--gtest_filter=")]
    return programs[0], filters[-1] if filters else "*"


def filter_takes(gtest_filter, name):
    """Whether GoogleTest's --gtest_filter (positive patterns, then '-' and negative ones) runs name."""
    positive, _, negative = gtest_filter.partition("-")
    taken = any(fnmatch.fnmatchcase(name, p) for p in (positive or "*").split(":") if p)
    return taken and not any(fnmatch.fnmatchcase(name, p) for p in negative.split(":") if p)


def count(results, junit, listing):
    commands = {test["name"]: test.get("command", []) for test in listing.get("tests", [])}
    by_program = {}
    for ended, name, program in results:
        by_program.setdefault(program, []).append((ended, name))
    totals = {"passed": 0, "failed": 0, "skipped": 0}
    for entry in ElementTree.parse(junit).getroot().iter("testcase"):
        name = entry.get("name", "")
        status = entry.get("status", "")
        skipped = entry.find("skipped")
        skip_message = skipped.get("message", "") if skipped is not None else ""
        by_status = skip_message.startswith(SKIPPED_BY_STATUS)
        by_output = skip_message.startswith(SKIPPED_BY_OUTPUT)
        entry_failed = status == "fail" or (status == "notrun" and not (by_status or by_output))
        run = gtest_run(commands.get(name, []))
        if run is None:
            if entry_failed:
                totals["failed"] += 1
            elif by_status or status == "disabled":
                totals["skipped"] += 1
            else:
                totals["passed"] += 1
            continue
        program, gtest_filter = run
        cases = [ended for ended, case in by_program.get(program, []) if filter_takes(gtest_filter, case)]
        for ended in cases:
            totals[ended] += 1
        if entry_failed and "failed" not in cases:
            totals["failed"] += 1
        elif not entry_failed and not cases:
            totals["passed"] += 1
    return totals


if __name__ == "__main__":
    with open(sys.argv[3], encoding="utf-8") as f:
        listing = json.load(f)
    totals = count(read_results(sys.argv[1]), sys.argv[2], listing)
    print(totals["passed"], totals["failed"], totals["skipped"])
