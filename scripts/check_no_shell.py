#!/usr/bin/env python3
"""Fails when a shared library calls the C library's shell entries (system, popen): outside
programs are started from argument vectors only."""
import subprocess
import sys

FORBIDDEN = {"system", "popen", "wordexp"}

bad = []
for lib in sys.argv[1:]:
    out = subprocess.run(["nm", "-D", "--undefined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        name = line.split()[-1].split("@")[0]
        if name in FORBIDDEN:
            bad.append(f"{lib}: {name}")
for b in bad:
    print(b)
sys.exit(1 if bad else 0)
