"""Stand-in of ADF and its DFTB module for the tests of the external-QM interface.

Run as `adf [-n N] < input > output` or `dftb [-n N] < input > output` in the directory of the
step. Reads the input on standard input: the Atoms block (symbol, x, y, z in Angstrom), the
CHARGE line (charge and, for ADF, multiplicity - 1) and, for ADF, whether GRADIENT is asked for.
A Restart line (ADF "Restart adf.t21 &", DFTB "RestartFile kf.DFTB") needs that file in the
directory. Writes the keyed result file the interface reads: ADF's TAPE21 (8-byte integers,
little-endian) with "Energy%Bond Energy", "GeoOpt%Gradients_CART" (only with GRADIENT) in the
program's internal order (the atoms sorted by atomic number, stably), "Geometry%atom order index"
(the internal position of each input atom, then the input atom of each internal position) and
"Properties%Dipole"; DFTB's dftb.rkf (4-byte integers, big-endian) with "Properties%Value(2)"
(gradients in input order) and "Properties%Value(3)" (energy). Values in hartree, hartree/bohr
and e*bohr from the model of standin_model.py (no point charges). Also writes a `logfile`.
KESTRO_STANDIN_FAULT imitates a broken run: status (exit 1 after writing everything), nothing
(no result file), no_grad (no gradient variable), no_energy (no energy variable).
KESTRO_STANDIN_HISTORY names a file to which every run appends its energy.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.realpath(__file__)))
import kf_writer  # noqa: E402
import standin_model as model  # noqa: E402


def fail(program, text):
    sys.stderr.write(f"{program} stand-in: {text}\n")
    sys.exit(2)


def parse(program, lines):
    job = {"symbols": [], "coords": [], "charge": 0, "mult": 1, "gradient": False,
           "restart": None}
    in_atoms = False
    for line in lines:
        s = line.strip()
        w = s.split()
        if in_atoms:
            if s.upper() == "END":
                in_atoms = False
            elif w:
                job["symbols"].append(w[0])
                job["coords"].append([float(v) for v in w[1:4]])
        elif s.upper() == "ATOMS":
            in_atoms = True
        elif w and w[0].upper() == "CHARGE":
            job["charge"] = int(w[1])
            if program == "adf" and len(w) > 2:
                job["mult"] = int(w[2]) + 1
        elif s.upper() == "GRADIENT":
            job["gradient"] = True
        elif program == "adf" and w[:1] == ["Restart"]:
            job["restart"] = w[1]
        elif program == "dftb" and w[:1] == ["RestartFile"]:
            job["restart"] = w[1]
    if not job["symbols"]:
        fail(program, "no atoms in the input")
    return job


def adf_sections(job, e, g, dipole, fault):
    z = [model.atomic_number(s) for s in job["symbols"]]
    n = len(z)
    internal = sorted(range(n), key=lambda i: z[i])  # internal position -> input atom
    position = [0] * n
    for j, i in enumerate(internal):
        position[i] = j + 1
    sections = [{"name": "General", "vars": [{"name": "title", "type": 3,
                                              "values": "stand-in"}]},
                {"name": "Geometry", "vars": [{"name": "nr of atoms", "type": 1, "values": [n]},
                                              {"name": "atom order index", "type": 1,
                                               "values": position + [i + 1 for i in internal]}]},
                {"name": "Properties", "vars": [{"name": "Dipole", "type": 2,
                                                 "values": list(dipole)}]}]
    if fault != "no_energy":
        sections.append({"name": "Energy", "vars": [{"name": "Bond Energy", "type": 2,
                                                     "values": [e]}]})
    if job["gradient"] and fault != "no_grad":
        rows = [v for i in internal for v in g[i]]
        sections.append({"name": "GeoOpt", "vars": [{"name": "Gradients_CART", "type": 2,
                                                     "values": rows}]})
    return {"width": 8, "order": "little", "sections": sections}


def dftb_sections(e, g, fault):
    props = []
    if fault != "no_grad":
        props.append({"name": "Value(2)", "type": 2, "values": [v for row in g for v in row]})
    if fault != "no_energy":
        props.append({"name": "Value(3)", "type": 2, "values": [e]})
    return {"width": 4, "order": "big", "sections": [{"name": "Properties", "vars": props}]}


def main(program):
    args = sys.argv[1:]
    if args and not (len(args) == 2 and args[0] == "-n" and args[1].lstrip("-").isdigit()):
        fail(program, "usage: " + program + " [-n N] < input")
    fault = os.environ.get("KESTRO_STANDIN_FAULT", "")
    job = parse(program, sys.stdin.read().splitlines())
    if job["restart"] is not None and not os.path.exists(job["restart"]):
        fail(program, f"restart file {job['restart']} not found")
    with open("logfile", "w") as f:
        f.write(f"{program} stand-in log\n")
    if fault == "nothing":
        return 0
    try:
        e, g, _, _, dipole, _ = model.evaluate(job["symbols"], job["coords"], [], job["charge"],
                                               job["mult"])
    except ValueError as err:
        fail(program, str(err))
    print(f"{program} stand-in for the external-QM tests: {len(g)} atoms, energy {e:.12f}")
    history = os.environ.get("KESTRO_STANDIN_HISTORY")
    if history:
        with open(history, "a") as f:
            f.write(f"{e:22.12f}\n")
    if program == "adf":
        kf_writer.write("TAPE21", adf_sections(job, e, g, dipole, fault))
    else:
        kf_writer.write("dftb.rkf", dftb_sections(e, g, fault))
    return 1 if fault == "status" else 0
