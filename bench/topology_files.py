"""Readers of the shipped test systems' files, for the comparison scripts beside this one."""

import pathlib
import re

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
DATA = ROOT / "tests" / "data"
CHARGE_UNIT = 18.2223
KCAL = 4.184


def read_topology(path):
    """Sections of a sectioned topology: name -> list of values (ints, floats or texts)."""
    sections, name, fmt, values = {}, None, None, []

    def close():
        if name is not None:
            sections[name] = values

    for line in pathlib.Path(path).read_text().splitlines():
        if line.startswith("%FLAG"):
            close()
            name, fmt, values = line.split()[1], None, []
        elif line.startswith("%FORMAT"):
            m = re.match(r"%FORMAT\((\d+)([aIEF])(\d+)", line)
            fmt = (int(m.group(1)), m.group(2), int(m.group(3)))
        elif line.startswith("%"):
            continue
        elif fmt is not None:
            count, kind, width = fmt
            for c in range(0, len(line), width):
                field = line[c : c + width]
                if not field.strip() and kind != "a":
                    continue
                values.append(int(field) if kind == "I" else
                              float(field) if kind in "EF" else field.strip())
    close()
    return sections


def read_restart(path):
    """Coordinates (natom x 3, A) and the box line (or None) of a fixed-column restart."""
    lines = pathlib.Path(path).read_text().splitlines()
    natom = int(lines[1][:6])
    values, rest = [], lines[2:]
    while len(values) < 3 * natom:
        line = rest.pop(0)
        values += [float(line[c : c + 12]) for c in range(0, len(line) - 11, 12)]
    box = [float(v) for v in rest[0].split()] if rest and rest[0].strip() else None
    return np.array(values[: 3 * natom]).reshape(natom, 3), box
