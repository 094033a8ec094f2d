#!/usr/bin/python3
"""Mutation fuzzing of the energy summary's readers (the run log's energy reports and the energy
file's records): every mutant is read and summarised in this process; a reader may refuse it
(the program's own refusal, naming the file and line) but never raise anything else, and a
summary it takes holds only finite numbers.

    fuzz_energy_summary.py [--runs N] [--seed S] [SEED_FILE ...]
        (default seeds: fuzz/seeds/energy_summary/*)
"""

import argparse
import importlib.machinery
import importlib.util
import math
import os
import pathlib
import random
import sys
import tempfile
import traceback

HERE = pathlib.Path(__file__).resolve().parent
TOOL = HERE.parent / "kestro" / "program" / "energy_summary" / "kestro-energy"

PIECES = [b"*******", b"NaN", b"inf", b"-", b"=", b"NSTEP =", b"TIME(PS) =", b"L0 ", b"L9 ",
          b"1e309", b"9e307", b"1.7E+308", b"0.1234567890+100", b"\t", b"\r\n", b"\x00", b"\xff", b"   ", b"E+",
          b"A V E R A G E S", b"---", b"Ewald error estimate:", b"D+03"]


def load_tool():
    loader = importlib.machinery.SourceFileLoader("kestro_energy", str(TOOL))
    spec = importlib.util.spec_from_loader("kestro_energy", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def mutate(data, rng):
    data = bytearray(data)
    for _ in range(rng.randint(1, 6)):
        op = rng.randrange(6)
        at = rng.randrange(len(data) + 1)
        if op == 0 and data:  # flip a byte
            data[min(at, len(data) - 1)] = rng.randrange(256)
        elif op == 1:  # insert a piece
            data[at:at] = rng.choice(PIECES)
        elif op == 2 and data:  # delete a stretch
            data[at:at + rng.randint(1, 40)] = b""
        elif op == 3:  # duplicate a line
            lines = data.split(b"\n")
            k = rng.randrange(len(lines))
            lines.insert(k, lines[k])
            data = bytearray(b"\n".join(lines))
        elif op == 4:  # cut the file
            data = data[:at]
        else:  # change a digit
            digits = [i for i, c in enumerate(data) if 48 <= c <= 57]
            if digits:
                data[rng.choice(digits)] = rng.randrange(48, 58)
    return bytes(data)


def check(tool, path, kind):
    try:
        runs = tool.read_log(path) if kind == "log" else tool.read_energy_file(path)
        averages, _ = tool.log_averages(runs)
        if averages and not all(math.isfinite(v) for v in averages.values()):
            return f"the log's averages gave {averages}"
        times, steps, terms, notes, names = tool.join_runs(runs)
        for values in terms.values():
            s = tool.summary(times, values)
            # One report has no fluctuation; no time span, no drift; a short series no error.
            for k in ("average", "rmsd", "drift"):
                if not math.isfinite(s[k]) and not (k != "average" and math.isnan(s[k])):
                    return f"a summary of finite values gave {k} = {s[k]}"
            if len(values) > 1 and math.isnan(s["rmsd"]):
                return f"a summary of {len(values)} values gave no RMS fluctuation"
        tool.table(path, times, {k: tool.summary(times, v) for k, v in terms.items()},
                   list(terms), averages, 1, len(runs), notes) if times else None
    except tool.Refusal:
        return None
    except Exception:  # noqa: BLE001 - every other exception is a finding
        return traceback.format_exc()
    return None


def main(argv=None):
    p = argparse.ArgumentParser()
    p.add_argument("--runs", type=int, default=2000)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("seeds", nargs="*")
    args = p.parse_args(argv)
    seeds = [pathlib.Path(s) for s in args.seeds] or sorted(
        (HERE / "seeds" / "energy_summary").iterdir())
    tool = load_tool()
    rng = random.Random(args.seed)
    findings = 0
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "mutant")
        for run in range(args.runs):
            seed = rng.choice(seeds)
            data = mutate(seed.read_bytes(), rng)
            pathlib.Path(path).write_bytes(data)
            kind = "energy" if seed.suffix == ".en" else "log"
            found = check(tool, path, kind)
            if found:
                findings += 1
                keep = pathlib.Path(work).parent / f"energy_summary_finding_{args.seed}_{run}"
                keep.write_bytes(data)
                print(f"finding {findings} (run {run}, from {seed.name}, kept as {keep}):\n"
                      f"{found}")
                if findings >= 5:
                    break
    print(f"{args.runs} mutants, {findings} findings")
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
