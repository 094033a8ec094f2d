#!/usr/bin/env python3
"""Checks the names of the registered tests: a parameterised case is named by its suite's name
generator, never by the printed bytes of its parameter ("GetParam() = 72-byte object <...>")
nor by its bare index ("/0"), so that a failing case names itself and its name stays the same
from one build to the next.

    check_test_names.py BUILD_DIR
"""

import re
import subprocess
import sys

NAME = re.compile(r"^\s*Test\s+#\d+: (.*)$")


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    listed = subprocess.run(["ctest", "-N"], cwd=sys.argv[1], capture_output=True, text=True,
                            check=True).stdout
    names = [m.group(1) for m in map(NAME.match, listed.splitlines()) if m]
    bad = [n for n in names if "GetParam()" in n or re.search(r"/\d+$", n)]
    for n in bad[:20]:
        print(f"unreadable test name: {n[:150]}")
    if bad:
        print(f"{len(bad)} of {len(names)} test names are a parameter's bytes or a bare index")
        return 1
    print(f"every one of the {len(names)} test names is readable")
    return 0


if __name__ == "__main__":
    sys.exit(main())
