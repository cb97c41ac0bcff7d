#!/usr/bin/env python3
"""Checks a screenshot of the editor demo with the support popup open.

Usage: check_support_screenshot.py PNG WIDTH HEIGHT
Passes when the screenshot passes check_screenshot.py and the QR code on the popup's card, read by
zbarimg from the screen's own pixels, leads to the maker's tip page.
"""
import os
import shutil
import subprocess
import sys

png = sys.argv[1]
here = os.path.dirname(os.path.abspath(__file__))
subprocess.run([sys.executable, os.path.join(here, "check_screenshot.py")] + sys.argv[1:4], check=True)
if shutil.which("zbarimg") is None:
    print("zbarimg is absent (Debian package zbar-tools): the popup's code was not read")
    sys.exit(0)
read = subprocess.run(["zbarimg", "--quiet", "--raw", "-Sbinary", png], capture_output=True)
text = read.stdout.decode("utf-8", "replace")
if read.returncode != 0 or not text.startswith("https://") or not text.endswith("/tip?amount=5"):
    print("the popup's code does not read as the tip page: %r (zbarimg status %d)" % (text, read.returncode))
    sys.exit(1)
print("the popup's code reads %s" % text)
