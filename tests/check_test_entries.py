#!/usr/bin/env python3
"""Checks what ctest knows of every test of the build tree it runs in.

Usage: check_test_entries.py CTEST
Passes when every test has a time-out of its own (a hung test then fails by name instead of
keeping the run waiting), every test that runs a GoogleTest program of the tree has the pattern
that shows it as skipped when all its cases skipped and runs within the list of cases that skipped
themselves (between tests.SkippedCasesStart and tests.SkippedCases), so that the list
read out at the end names each of them.
"""
import json
import os
import subprocess
import sys

listing = subprocess.run([sys.argv[1], "--show-only=json-v1"], check=True, capture_output=True, text=True)
tests = json.loads(listing.stdout)["tests"]
problems = []
for test in tests:
    properties = {p["name"]: p["value"] for p in test.get("properties", [])}
    if float(properties.get("TIMEOUT", 0)) <= 0:
        problems.append("%s has no time-out" % test["name"])
    command = test.get("command", [])
    runs_gtest = any(os.path.basename(word).startswith("test_") for word in command)
    if runs_gtest and "SKIP_REGULAR_EXPRESSION" not in properties:
        problems.append("%s runs a GoogleTest program but has no skip pattern" % test["name"])
    if runs_gtest and "skipped_cases" not in properties.get("FIXTURES_REQUIRED", []):
        problems.append("%s runs outside the list of skipped cases" % test["name"])
if not tests:
    problems.append("ctest lists no tests")
for problem in problems:
    print(problem)
print("%d tests checked, %d problems" % (len(tests), len(problems)))
sys.exit(1 if problems else 0)
