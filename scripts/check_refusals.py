#!/usr/bin/env python3
"""Checks the README's "What it does not do" against the code: every line of that section is
listed below with texts of the messages (or the facts) the code refuses it with, and each text
must still be found in the sources outside the tests. A line without an entry, an entry whose
line is gone, or a text no source holds any more fails, so the section says only what the code
refuses today.

    check_refusals.py SOURCE_DIR
"""

import pathlib
import sys

# The opening words of each line of the section, and the texts the sources hold for it.
REFUSALS = {
    "Parallel runs": [
        "ineb>0 and ipimd>0 are incompatible options",
        "numgroup must be 2 if icfe is set",
        "are all moved by one process group",
    ],
    "No GPU code": ["zarku.cuda"],
    "Sampling": [
        "GaMD is not supported in Kestro for now",
        "normal-mode path integrals or centroid MD (ipimd = 2 or 3)",
        ") are not run with ",
    ],
    "Charge relocation": [
        "charge relocation with Poisson-Boltzmann",
        "charge relocation with polarizable",
        "charge relocation with the regular",
        "charge relocation with linear",
        "charge relocation with multiple time",
        "charge relocation with QM/MM",
        "ifcr > 0 and ips > 0: This combination is not supported",
        "ifcr (charge relocation) cannot be used with icnstph or icnste",
        "Ewald in the LES build",
    ],
    "QM/MM": [
        "not implemented yet: QM/MM with induced dipoles",
        "QM/MM needs the particle-mesh reciprocal sum (ew_type 0)",
        "NOT AVAILABLE FOR THIS ATOM",
        "pm6_alp_present",
        "ERROR: NO PARAMETER FOR ATOM",
        "dftb_slko_path",
    ],
    "Outside programs and libraries": [
        "ZUND_LIBRARY",
        "PLUMED_KERNEL",
    ],
    "No learned models": [
        "Cannot use idprc>0 within &dprc",
        "no trained weights are given for the network",
    ],
    "The `ntmin` 3 and 4 minimiser": ["ntmin"],
    "Analysis (`nubrix`)": [
        "not available in this build",
        "format not available in this build",
        "topology format not available in this build",
    ],
    "The library road": ["the library set-up reads no group"],
}

SOURCE_SUFFIXES = {".cpp", ".h", ".py"}
SKIP_PARTS = {"tests", "build", "fuzz", "bench", ".git", "docs"}


def section_lines(readme):
    """The first words of each bullet of the section."""
    text = readme.read_text()
    start = text.index("## What it does not do")
    end = text.index("\n## ", start + 1)
    return [line[2:] for line in text[start:end].splitlines() if line.startswith("- ")]


def sources(root):
    for path in root.rglob("*"):
        if path.suffix in SOURCE_SUFFIXES and not SKIP_PARTS & set(path.relative_to(root).parts):
            if path.name != pathlib.Path(__file__).name:
                yield path


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    root = pathlib.Path(sys.argv[1]).resolve()
    bullets = section_lines(root / "README.md")
    failures = []
    for bullet in bullets:
        if not any(bullet.startswith(key) for key in REFUSALS):
            failures.append(f"README line with no refusal listed here: {bullet[:60]!r}")
    for key in REFUSALS:
        if not any(bullet.startswith(key) for bullet in bullets):
            failures.append(f"no README line starts with {key!r} any more")
    wanted = {text for texts in REFUSALS.values() for text in texts}
    found = set()
    for path in sources(root):
        body = path.read_text(errors="replace")
        found |= {text for text in wanted - found if text in body}
        if found == wanted:
            break
    for key, texts in REFUSALS.items():
        for text in texts:
            if text not in found:
                failures.append(f"{key}: no source holds {text!r}")
    for f in failures:
        print(f)
    if failures:
        return 1
    print(f"every line of 'What it does not do' is refused by the code ({len(bullets)} lines)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
