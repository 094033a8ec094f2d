"""Secondary structure: the one-letter code of each protein residue in each frame."""
import numpy as np

from nubrix.commands import run

CODES = "HGIEBTSC"
_SIMPLE = {"H": "H", "G": "H", "I": "H", "E": "E", "B": "E"}


def dssp(traj, mask="", simplified=False):
    """(n_frames, n_residues) one-letter codes of the mask's protein residues (those with N, CA,
    C and O atoms): H alpha helix, G 3-10 helix, I pi helix, E strand, B isolated bridge, T
    turn, S bend, C none; with `simplified` H (H, G, I), E (E, B) and C. Runs `dssp <mask>`."""
    sets = run("dssp", f"dssp {mask}".strip(), traj)
    if not sets:
        raise ValueError(f"dssp: the mask '{mask}' selects no residue with N, CA, C and O atoms")
    codes = np.stack(sets, axis=1).astype(np.uint8).view("S1").astype("<U1")
    if simplified:
        codes = np.vectorize(lambda c: _SIMPLE.get(c, "C"), otypes=["<U1"])(codes)
    return codes


def dssp_fractions(traj, mask="", simplified=False):
    """(n_residues, n_codes): the fraction of frames each residue spends in each code, the codes
    in the order of `CODES` ("HGIEBTSC"), or "HEC" with `simplified`."""
    codes = dssp(traj, mask, simplified)
    letters = "HEC" if simplified else CODES
    n = max(codes.shape[0], 1)
    return np.stack([(codes == c).sum(axis=0) / n for c in letters], axis=1)
