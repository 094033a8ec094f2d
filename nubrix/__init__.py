"""Python modules over the analysis library liblorimax: data sets, actions and analyses,
trajectories, vector and matrix math, topology items and name tables.

    import nubrix
    traj = nubrix.load("md.nc", "system.top")
    nubrix.rmsd(traj, "@CA")
    nubrix.dssp(traj)
"""
from nubrix.secondary import dssp, dssp_fractions
from nubrix.structure import radgyr, rmsd, rmsf
from nubrix.traj_files import load, save


def _verbose(cm=True):
    """Turns the analysis library's error messages and ordinary output back on (off with False)."""
    from nubrix.core import options_ext

    options_ext.set_error_silent(not cm)
    options_ext.set_world_silent(not cm)
