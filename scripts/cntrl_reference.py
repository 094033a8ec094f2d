#!/usr/bin/env python3
"""The reference of every &cntrl key in docs/program.md: the name, type and default of each key
as the option-file reader's own table holds them (printed by the build's cntrl_reference
program), with the meaning and allowed values of docs/cntrl_keys.txt; the allowed values of a key
the range table holds are the table's (its line in docs/cntrl_keys.txt gives "-"). A second
block lists the range table's rows of the other groups.

    cntrl_reference.py --write PROGRAM [ROOT]   writes the table into docs/program.md
    cntrl_reference.py --check PROGRAM [ROOT]   exits 1 when the page's table is not the current one

A key of the reader without a line in docs/cntrl_keys.txt, a line for a key the reader does not
have, or allowed values given both in the range table and in docs/cntrl_keys.txt, fail both.
"""

import pathlib
import subprocess
import sys

PAGE = pathlib.Path("docs", "program.md")
KEYS = pathlib.Path("docs", "cntrl_keys.txt")
BEGIN = "<!-- cntrl keys: written by scripts/cntrl_reference.py; do not edit by hand -->"
END = "<!-- end of cntrl keys -->"
RANGES_BEGIN = "<!-- option ranges: written by scripts/cntrl_reference.py; do not edit by hand -->"
RANGES_END = "<!-- end of option ranges -->"
# Markers the reader holds for "not given": the option pass sets the value from other keys.
NOT_GIVEN = {"12344321", "12344321.0", "47114711", "-10301", "-10301.0", "-999999", "-999999.0"}


def descriptions(path):
    found = {}
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        parts = [p.strip() for p in line.split("|")]
        if len(parts) != 3 or not all(parts):
            sys.exit(f"{path}:{number}: not 'key | meaning | allowed values'")
        if parts[0] in found:
            sys.exit(f"{path}:{number}: {parts[0]} given twice")
        found[parts[0]] = parts[1:]
    return found


def table(program, root):
    lines = subprocess.run([program], capture_output=True, text=True, check=True).stdout
    keys = [line.split("\t") for line in lines.splitlines()]
    known = descriptions(root / KEYS)
    missing = [k for k, *_ in keys if k not in known]
    extra = sorted(set(known) - {k for k, *_ in keys})
    twice = [k for k, _, _, r in keys if k in known and (r != "") == (known[k][1] != "-")]
    if twice:
        sys.exit(f"{KEYS}: allowed values of {', '.join(twice)} must be '-' exactly when the range "
                 "table holds the key")
    if missing or extra:
        sys.exit(f"{KEYS}: " + "; ".join(
            ([f"no line for {', '.join(missing)}"] if missing else []) +
            ([f"no such key: {', '.join(extra)}"] if extra else [])))
    rows = ["| Key | Type | Default | Meaning | Allowed values |", "|---|---|---|---|---|"]
    for key, kind, default, ranged in keys:
        default = default.rstrip(",").strip()
        if default in NOT_GIVEN:
            default = "not given"
        elif default in ("''", ""):
            default = "blank"
        meaning, allowed = known[key]
        allowed = ranged or allowed
        cell = lambda t: t.replace("|", "\\|")  # noqa: E731
        rows.append(f"| `{key}` | {kind} | `{cell(default)}` | {cell(meaning)} | {cell(allowed)} |")
    return "\n".join(rows)


def ranges(program):
    lines = subprocess.run([program, "--ranges"], capture_output=True, text=True,
                           check=True).stdout
    rows = ["| Group | Key | Allowed values |", "|---|---|---|"]
    for line in lines.splitlines():
        group, key, allowed = line.split("\t")
        rows.append(f"| `&{group}` | `{key}` | {allowed} |")
    return "\n".join(rows)


def replace_block(page, begin, end, body):
    if begin not in page or end not in page:
        sys.exit(f"{PAGE}: the markers {begin!r} and {end!r} are missing")
    head, rest = page.split(begin, 1)
    _, tail = rest.split(end, 1)
    return f"{head}{begin}\n{body}\n{end}{tail}"


def main():
    args = sys.argv[1:]
    if len(args) < 2 or args[0] not in ("--write", "--check"):
        sys.exit(__doc__)
    root = pathlib.Path(args[2] if len(args) > 2 else pathlib.Path(__file__).parent.parent)
    page = (root / PAGE).read_text()
    new = replace_block(page, BEGIN, END, table(args[1], root))
    new = replace_block(new, RANGES_BEGIN, RANGES_END, ranges(args[1]))
    if args[0] == "--write":
        (root / PAGE).write_text(new)
        print(f"wrote the cntrl keys into {PAGE}")
        return 0
    if new != page:
        print(f"{PAGE}: the table of cntrl keys is not the reader's; run scripts/cntrl_reference.py "
              "--write build/bin/cntrl_reference")
        return 1
    print(f"{PAGE}: the table of cntrl keys is the reader's")
    return 0


if __name__ == "__main__":
    sys.exit(main())
