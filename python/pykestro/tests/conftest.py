"""Shared test support: the shipped systems, a ctypes view of the engine library that the module
itself loaded, and a clean module state around every test."""

import ctypes
import os
import pathlib
import struct

import pytest

import pykestro

DATA = pathlib.Path(
    os.environ.get("KESTRO_TEST_DATA", pathlib.Path(__file__).resolve().parents[3] / "tests/data")
)

VACUUM_BOX = [0.0, 0.0, 0.0, 90.0, 90.0, 90.0]


def topology(name):
    return str(DATA / name / "system.top")


def restart(name):
    """Coordinates (flat, atom order) and box (or None) of a fixed-column restart file."""
    lines = (DATA / name / "system.crd").read_text().splitlines()
    natom = int(lines[1][:6])
    values = []
    rest = lines[2:]
    while len(values) < 3 * natom:
        line = rest.pop(0)
        values += [float(line[c : c + 12]) for c in range(0, len(line) - 11, 12)]
    box = [float(v) for v in rest[0].split()] if rest and rest[0].strip() else None
    return values[: 3 * natom], box


def bits(values):
    return struct.pack(f"{len(values)}d", *values)


class KestroInput(ctypes.Structure):
    """The engine's input record, field by field."""

    _fields_ = (
        [(n, ctypes.c_double) for n in
         "extdiel intdiel rgbmax saltcon cut dielc rdt fswitch restraint_wt".split()]
        + [(n, ctypes.c_int32) for n in
           ("igb alpb gbsa lj1264 plj1264 ipb inp vdwmeth ew_type ntb ifqnt jfastw ntf ntc ntr "
            "ibelly mask_from_ref").split()]
        + [(n, ctypes.c_char * 256) for n in ("restraintmask", "bellymask", "refc")]
    )


QM_REALS = ("qmcut lnk_dis scfconv errconv dftb_telec dftb_telec_step fockp_d1 fockp_d2 fockp_d3 "
            "fockp_d4 damp vshift kappa pseudo_diag_criteria min_heavy_mass r_switch_hi "
            "r_switch_lo").split()
QM_INTS = ("qmgb lnk_atomic_no ndiis_matrices ndiis_attempts lnk_method qmcharge corecharge "
           "buffercharge spin qmqmdx verbosity printcharges printdipole print_eigenvalues "
           "peptide_corr itrmax printbondorders qmshake qmmmrij_incore qmqm_erep_incore "
           "pseudo_diag qm_ewald qm_pme kmaxqx kmaxqy kmaxqz ksqmaxq qmmm_int adjust_q "
           "tight_p_conv diag_routine density_predict fock_predict vsolv dftb_maxiter "
           "dftb_disper dftb_chg abfqmmm hot_spot qmmm_switch").split()


class QmInput(ctypes.Structure):
    _fields_ = (
        [(n, ctypes.c_double) for n in QM_REALS]
        + [("iqmatoms", ctypes.c_int32 * 10000)]
        + [(n, ctypes.c_int32) for n in QM_INTS]
        + [("core_iqmatoms", ctypes.c_int32 * 10000), ("buffer_iqmatoms", ctypes.c_int32 * 10000)]
        + [(n, ctypes.c_char * 8192) for n in ("qmmask", "coremask", "buffermask", "centermask")]
        + [("dftb_3rd_order", ctypes.c_char * 256), ("dftb_slko_path", ctypes.c_char * 256),
           ("qm_theory", ctypes.c_char * 12)]
    )


assert ctypes.sizeof(KestroInput) == 912
assert ctypes.sizeof(QmInput) == 153592


def _loaded_engine_path():
    """The libkestro that the module linked, so both roads share one engine."""
    with open("/proc/self/maps") as maps:
        for line in maps:
            path = line.split()[-1]
            if os.path.basename(path).startswith("libkestro.so"):
                return path
    raise RuntimeError("libkestro is not loaded")


class Engine:
    """The library's plain C entry points, called through ctypes."""

    def __init__(self):
        self.lib = ctypes.CDLL(_loaded_engine_path())

    def gas_input(self, igb):
        record = KestroInput()
        gb = ctypes.c_int32(igb)
        self.lib.ext_gas_kestro_input_(ctypes.byref(record), ctypes.byref(gb))
        return record

    def qm_input(self):
        record = QmInput()
        self.lib.ext_qm_kestro_input_(ctypes.byref(record))
        return record

    def energy(self, name, record):
        """Set-up, one energy call and clean-up: (27 terms, forces), or None when set-up fails."""
        x, box = restart(name)
        coords = (ctypes.c_double * len(x))(*x)
        cell = (ctypes.c_double * 6)(*(box or VACUUM_BOX))
        for f in ("restraintmask", "bellymask", "refc"):
            setattr(record, f, getattr(record, f).ljust(256))
        ierr = ctypes.c_int32(-1)
        self.lib.ext_kestro_setup_(topology(name).encode().ljust(256), coords, cell,
                                   ctypes.byref(record), None, ctypes.byref(ierr))
        if ierr.value != 0:
            return None
        energy = (ctypes.c_double * 27)()
        forces = (ctypes.c_double * len(x))()
        self.lib.ext_energy_forces_(energy, forces)
        self.lib.ext_kestro_cleanup_()
        return list(energy), list(forces)

    def is_setup(self):
        flag = ctypes.c_int32(-1)
        self.lib.ext_is_setup_(ctypes.byref(flag))
        return flag.value


@pytest.fixture(scope="session")
def engine():
    return Engine()


@pytest.fixture(autouse=True)
def no_system_left():
    yield
    if pykestro.is_setup():
        pykestro.cleanup()


def set_up(name, options=None, qm_options=None, coordinates=None):
    x, box = restart(name)
    pykestro.setup(topology(name), x if coordinates is None else coordinates, box or VACUUM_BOX,
                   options if options is not None else pykestro.gas_input(), qm_options)


def gradient_by_central_difference(x0, k, h):
    """Derivative of the total energy along coordinate k by a central difference of step h, the
    positions set through the module (the system stays at x0 +- h afterwards)."""
    e = []
    for step in (h, -h):
        x = x0.copy()
        x[k] += step
        pykestro.set_positions(x)
        e.append(pykestro.energy_forces()[0].tot)
    return (e[0] - e[1]) / (2 * h)
