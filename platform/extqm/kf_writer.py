#!/usr/bin/python3
"""A small writer of keyed binary result files (4096-byte blocks, one superindex block).

Used by the ADF and DFTB stand-ins and, from the command line, by the reader's tests:

    kf_writer.py OUT < spec.json

The spec is {"width": 4|8, "order": "little"|"big", "cap": elements per type per data block,
"sections": [{"name": ..., "vars": [{"name", "type": 1..4, "values", "length"?, "shadow"?}]}]}.
Type 3 values are a text. "length" reserves more elements than are used; "shadow" writes a
second index record of the same name (holding those values) after the first one.
"""
import json
import struct
import sys

BLOCK = 4096


def _name(text):
    raw = text.encode()[:32]
    return raw + b" " * (32 - len(raw))


class _Writer:
    def __init__(self, width, order):
        self.w = width
        self.e = "<" if order == "little" else ">"
        self.ifmt = self.e + ("i" if width == 4 else "q")

    def ints(self, *values):
        mask = (1 << (8 * self.w)) - 1
        out = b""
        for v in values:
            v &= mask
            if v >= 1 << (8 * self.w - 1):
                v -= 1 << (8 * self.w)
            out += struct.pack(self.ifmt, v)
        return out

    def element(self, vtype, v):
        if vtype in (1, 4):
            return self.ints(v)
        if vtype == 2:
            return struct.pack(self.e + "d", v)
        return bytes([v])


def _default_cap(width):
    return (BLOCK - 4 * width) // (width + 8 + 1 + width)


def build(spec):
    width = spec.get("width", 8)
    order = spec.get("order", "little")
    wr = _Writer(width, order)
    cap = spec.get("cap", _default_cap(width))
    if not 1 <= cap <= _default_cap(width):
        raise ValueError("cap out of range")
    sections = spec["sections"]
    blocks = {}
    records = [(b"SUPERINDEX", 1, 1, 1, 1)]
    nextb = 2
    for sec in sections:
        # Per-type streams: each variable reserves `length` elements of its type's stream.
        streams = {1: [], 2: [], 3: [], 4: []}
        entries = []
        for var in sec["vars"]:
            for values in [var["values"]] + ([var["shadow"]] if "shadow" in var else []):
                t = var["type"]
                vals = [ord(c) for c in values] if t == 3 else list(values)
                length = max(var.get("length", len(vals)), len(vals))
                pad = 0.0 if t == 2 else 0
                start = len(streams[t])
                streams[t].extend(vals + [pad] * (length - len(vals)))
                first = min(len(vals), cap - start % cap)
                entries.append((var["name"], start // cap + 1, start % cap + 1, length, first,
                                len(vals), t))
        ndata = max([1] + [(len(s) + cap - 1) // cap for s in streams.values()])
        recsize = 32 + 6 * width
        per_index = (BLOCK - 32 - 7 * width) // recsize
        nindex = max(1, (len(entries) + per_index - 1) // per_index)
        for k in range(nindex):
            body = _name(sec["name"]) + wr.ints(*([0] * 7))
            chunk = entries[k * per_index:(k + 1) * per_index]
            for ent in chunk:
                body += _name(ent[0]) + wr.ints(*ent[1:])
            body += (_name("EMPTY") + wr.ints(*([0] * 6))) * (per_index - len(chunk))
            blocks[nextb + k] = body
        records.append((_name(sec["name"]), nextb, 1, nindex, 3))
        nextb += nindex
        for k in range(ndata):
            counts = []
            areas = b""
            for t in (1, 2, 3, 4):
                chunk = streams[t][k * cap:(k + 1) * cap]
                counts.append(len(chunk))
                areas += b"".join(wr.element(t, v) for v in chunk)
            blocks[nextb + k] = wr.ints(*counts) + areas
        records.append((_name(sec["name"]), nextb, 1, ndata, 4))
        nextb += ndata
    sup = _name("SUPERINDEX") + wr.ints(0, 0, 0, 1)
    for name, first, logical, count, flag in records:
        sup += _name(name.decode().strip()) + wr.ints(first, logical, count, flag)
    if len(sup) > BLOCK:
        raise ValueError("too many sections for one superindex block")
    blocks[1] = sup
    out = b""
    for b in range(1, nextb):
        out += blocks[b] + b"\0" * (BLOCK - len(blocks[b]))
    return out


def write(path, spec):
    with open(path, "wb") as f:
        f.write(build(spec))


if __name__ == "__main__":
    write(sys.argv[1], json.load(sys.stdin))
