#!/usr/bin/env python3
"""Runs the command blocks of the README and the guide marked as runnable, as a reader would:

    ```sh runnable
    commands
    ```

followed (blank lines between at most) by an optional block of what they print:

    ```text
    a line the commands print
    ```

The blocks of one page run in order in one shell, in a new empty folder, with nothing in the
environment but PATH=/usr/bin:/bin, HOME (that folder), OMP_NUM_THREADS=1,
PYTHONDONTWRITEBYTECODE, K (the source folder) and B (the build folder). A page fails when a
block fails or what it shows is not what it printed on standard output: the same lines in the
same order, leading blanks included (trailing blanks and empty lines aside). Exits 1 naming
every failure. A user's page (any but docs/developing.md) also fails when it tells its reader to
call a private name (`_load(...)`): what it shows is the public interface.

    check_docs.py SOURCE_DIR BUILD_DIR [PAGE ...]     (default: README.md and docs/*.md)
"""

import concurrent.futures
import pathlib
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```(\S*)\s*(.*)$")
PRIVATE_CALL = re.compile(r"`(?:\w+\.)*(_[A-Za-z]\w*)\(")
DEVELOPER_PAGES = {"docs/developing.md"}
MARK = "@@kestro-docs-block@@"


def blocks(text):
    """The runnable blocks of a page: (line number, commands, shown lines)."""
    lines = text.splitlines()
    found, i = [], 0
    fences = []  # (start line, info, body)
    while i < len(lines):
        m = FENCE.match(lines[i])
        if m:
            start, info = i, (m.group(1) + " " + m.group(2)).split()
            j = i + 1
            while j < len(lines) and not lines[j].startswith("```"):
                j += 1
            fences.append((start, j, info, lines[i + 1:j]))
            i = j + 1
        else:
            i += 1
    for k, (start, end, info, body) in enumerate(fences):
        if info[:2] != ["sh", "runnable"]:
            continue
        shown = []
        if k + 1 < len(fences):
            nstart, _, ninfo, nbody = fences[k + 1]
            between = lines[end + 1:nstart]
            if ninfo[:1] == ["text"] and all(not line.strip() for line in between):
                shown = [line.rstrip() for line in nbody if line.strip()]
        found.append((start + 1, "\n".join(body), shown))
    return found


def private_calls(page, name):
    """The lines of a user's page that tell its reader to call a private name."""
    if name in DEVELOPER_PAGES:
        return []
    return [f"{name}:{n}: names the private {m.group(1)}(); show the public call instead"
            for n, text in enumerate(page.read_text().splitlines(), 1)
            for m in PRIVATE_CALL.finditer(text)]


def readme_layout(page, name):
    """The README's first steps: the guide's table before what the suite does not do, and its
    blocks run on the build alone (the examples folder is the guide's, not a module path)."""
    if name != "README.md":
        return []
    text = page.read_text()
    failures = []
    if text.find("## The guide") > text.find("## What it does not do"):
        failures.append(f"{name}: the guide's table comes after 'What it does not do'")
    for line, commands, _ in blocks(text):
        if re.search(r"PYTHONPATH=\S*examples", commands):
            failures.append(f"{name}:{line}: the block puts the examples folder on PYTHONPATH")
    return failures


def run_page(page, source, build):
    """The failures of one page (an empty list when it passes)."""
    name = page.relative_to(source).as_posix()
    failures = private_calls(page, name) + readme_layout(page, name)
    found = blocks(page.read_text())
    if not found:
        return failures
    script = ["set -euo pipefail"]
    for n, (line, commands, _) in enumerate(found):
        script += [f"echo '{MARK} {n}'", commands]
    with tempfile.TemporaryDirectory(prefix="kestro_docs_") as work:
        env = {"PATH": "/usr/bin:/bin", "HOME": work, "OMP_NUM_THREADS": "1",
               "K": str(source), "B": str(build), "LANG": "C.UTF-8",
               # The source tree stays as it is: no byte-code of examples/ written into it.
               "PYTHONDONTWRITEBYTECODE": "1"}
        # What a block shows is its standard output; the programs' notes on standard error
        # (run times among them) are shown only when a block fails.
        done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=work, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    outputs, current = {}, None
    for out_line in done.stdout.splitlines():
        if out_line.startswith(MARK):
            current = int(out_line.split()[1])
            outputs[current] = []
        elif current is not None:
            outputs[current].append(out_line)
    if done.returncode != 0:
        line = found[current][0] if current is not None else found[0][0]
        tail = "\n".join(outputs.get(current, [])[-15:] + done.stderr.splitlines()[-15:])
        failures.append(f"{name}:{line}: the block failed (status {done.returncode}):\n{tail}")
        return failures
    for n, (line, _, shown) in enumerate(found):
        printed = [out_line.rstrip() for out_line in outputs.get(n, []) if out_line.strip()]
        if shown and printed != shown:
            failures.append(f"{name}:{line}: the block shows\n" + "\n".join(shown) +
                            "\nbut printed\n" + "\n".join(printed))
    return failures


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    source = pathlib.Path(sys.argv[1]).resolve()
    build = pathlib.Path(sys.argv[2]).resolve()
    if len(sys.argv) > 3:
        pages = [pathlib.Path(p) if pathlib.Path(p).is_absolute() else source / p
                 for p in sys.argv[3:]]
    else:
        pages = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    ran = sum(len(blocks(page.read_text())) for page in pages)
    # Pages are independent: each runs in its own folder, a few at a time.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        results = list(pool.map(lambda page: run_page(page, source, build), pages))
    failures = [f for page_failures in results for f in page_failures]
    for f in failures:
        print(f)
    if failures:
        print(f"{len(failures)} documented command block(s) fail")
        return 1
    print(f"every runnable block runs as shown ({ran} blocks in {len(pages)} pages)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
