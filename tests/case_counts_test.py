#!/usr/bin/env python3
"""The closing line's count of cases (case_counts.py) over a table of runs.

Each row is one ctest entry as the JUnit report has it, the cases its program noted, and what
the row adds to the counts, worked out by hand from what ran. Also all rows as one run.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import case_counts  # noqa: E402

SKIP_STATUS = '<skipped message="SKIP_RETURN_CODE=77"/>'
SKIP_OUTPUT = '<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>'
GTEST = "/tree/tests/model/test_model"

# (what, entry name, command, junit status, junit inner element, noted cases, passed, failed, skipped)
ROWS = [
    ("a suite whose cases passed and skipped", "Graph", [GTEST, "--gtest_filter=Graph.*"], "run", "",
     [("passed", "Graph.A", "test_model"), ("passed", "Graph.B", "test_model"),
      ("skipped", "Graph.C", "test_model")], 2, 0, 1),
    ("a suite with a failed case", "Blob", [GTEST, "--gtest_filter=Blob.*"], "fail", "<failure/>",
     [("passed", "Blob.A", "test_model"), ("failed", "Blob.B", "test_model")], 1, 1, 0),
    ("a suite that crashed after its first case", "Crash", [GTEST, "--gtest_filter=Crash.*"], "fail",
     "<failure/>", [("passed", "Crash.A", "test_model")], 1, 1, 0),
    ("a suite of one process per case, parameterized", "Each/Pass.Case/1",
     [GTEST, "--gtest_filter=Each/Pass.Case/1"], "run", "",
     [("passed", "Each/Pass.Case/1", "test_model"), ("passed", "Each/Pass.Case/10", "test_model")], 1, 0, 0),
    ("a suite of another program with the same name", "Graph", ["/tree/tests/avx/test_avx", "--gtest_filter=Graph.*"],
     "run", "", [("passed", "Graph.A", "test_avx")], 1, 0, 0),
    ("a suite whose every case skipped", "Held", [GTEST, "--gtest_filter=Held.*"], "notrun", SKIP_OUTPUT,
     [("skipped", "Held.A", "test_model"), ("skipped", "Held.B", "test_model")], 0, 0, 2),
    ("a program that ran under a wrapper and noted nothing", "under_xvfb",
     ["sh", "under_xvfb.sh", "/tree/tests/editor/test_editor", "--gtest_filter=OnDisplay*"], "run", "", [],
     1, 0, 0),
    ("a script that passed", "MainJob.Frames", ["sh", "frames.sh"], "run", "", [], 1, 0, 0),
    ("a script that failed", "MainJob.Links", ["sh", "links.sh"], "fail", "<failure/>", [], 0, 1, 0),
    ("a script that skipped by its status", "MainJob.Walk", ["sh", "walk.sh"], "notrun", SKIP_STATUS, [], 0, 0, 1),
    ("the list of skipped cases, shown skipped", "tests.SkippedCases", ["python3", "skipped_cases.py"], "notrun",
     SKIP_OUTPUT, [], 1, 0, 0),
    ("a script whose fixture failed", "MainJob.After", ["sh", "after.sh"], "notrun",
     '<skipped message="Fixture dependency failed"/>', [], 0, 1, 0),
]


def counts_of(rows, folder):
    junit = os.path.join(folder, "junit.xml")
    results = os.path.join(folder, "case-results.txt")
    with open(junit, "w", encoding="utf-8") as f:
        f.write("<testsuite>\n")
        for row in rows:
            f.write('<testcase name="%s" status="%s">%s</testcase>\n' % (row[1], row[3], row[4]))
        f.write("</testsuite>\n")
    with open(results, "w", encoding="utf-8") as f:
        for row in rows:
            for ended, name, program in row[5]:
                f.write("%s\t%s\t%s\n" % (ended, name, program))
    # Entry names repeat across programs only in the run of one row at a time.
    listing = {"tests": [{"name": row[1], "command": row[2]} for row in rows]}
    totals = case_counts.count(case_counts.read_results(results), junit, listing)
    return totals["passed"], totals["failed"], totals["skipped"]


problems = []
with tempfile.TemporaryDirectory() as folder:
    for row in ROWS:
        found = counts_of([row], folder)
        if found != tuple(row[6:9]):
            problems.append("%s: counted %s, not %s" % (row[0], found, tuple(row[6:9])))
    together = [row for row in ROWS if row[0] != "a suite of another program with the same name"]
    found = counts_of(together, folder)
    expected = tuple(sum(row[i] for row in together) for i in (6, 7, 8))
    if found != expected:
        problems.append("all rows as one run: counted %s, not %s" % (found, expected))
for problem in problems:
    print(problem)
print("%d rows, %d problems" % (len(ROWS), len(problems)))
sys.exit(1 if problems else 0)
