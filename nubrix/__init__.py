"""Python modules over the analysis library liblorimax: data sets, actions and analyses,
trajectories, vector and matrix math, topology items and name tables.

    import nubrix
    traj = nubrix.load("md.nc", "system.top")
    nubrix.rmsd(traj, "@CA")
    nubrix.dssp(traj)

The functions load from their family modules at first use, so that importing one binding module
(nubrix.core.vocabulary_ext, ...) imports nothing else.
"""
import importlib

# Function name -> the module that defines it.
_FAMILIES = {
    "load": "nubrix.traj_files",
    "save": "nubrix.traj_files",
    "rmsd": "nubrix.structure",
    "rmsf": "nubrix.structure",
    "radgyr": "nubrix.structure",
    "dssp": "nubrix.secondary",
    "dssp_fractions": "nubrix.secondary",
    "phi": "nubrix.dihedrals",
    "psi": "nubrix.dihedrals",
    "multidihedral": "nubrix.dihedrals",
    "rdf": "nubrix.pairs",
    "hbonds": "nubrix.pairs",
    "sasa": "nubrix.surface",
    "msd": "nubrix.motion",
    "diffusion": "nubrix.motion",
    "watershell": "nubrix.pairs",
    "contacts": "nubrix.pairs",
    "native_contacts": "nubrix.pairs",
    "density": "nubrix.pairs",
    "closest": "nubrix.pairs",
    "distances": "nubrix.pairs",
    "pairdist": "nubrix.pairs",
    "volmap": "nubrix.pairs",
    "select": "nubrix.pairs",
    "energy": "nubrix.energies",
    "pca": "nubrix.modes",
    "cluster": "nubrix.modes",
    "lcpo": "nubrix.surface",
    "corr": "nubrix.series",
    "autocorr": "nubrix.series",
    "crosscorr": "nubrix.series",
    "fft": "nubrix.series",
    "kde": "nubrix.series",
    "lifetime": "nubrix.series",
    "crankshaft": "nubrix.series",
    "timecorr": "nubrix.series",
    "divergence": "nubrix.series",
    "pucker": "nubrix.shapes",
    "multivector": "nubrix.shapes",
    "areapermol": "nubrix.shapes",
    "molsurf": "nubrix.surface",
    "dipole": "nubrix.interactions",
    "pairwise": "nubrix.interactions",
    "lie": "nubrix.interactions",
    "ekestro": "nubrix.interactions",
    "symmrmsd": "nubrix.structure",
    "orderparameter": "nubrix.structure",
    "projection": "nubrix.modes",
    "gist": "nubrix.solvation",
    "spam": "nubrix.solvation",
    "threads": "nubrix.frame_threads",
    "set_threads": "nubrix.frame_threads",
}

__all__ = sorted(_FAMILIES)


def __getattr__(name):
    module = _FAMILIES.get(name)
    if module is None:
        raise AttributeError(f"module 'nubrix' has no attribute {name!r}")
    value = getattr(importlib.import_module(module), name)
    globals()[name] = value
    return value


def __dir__():
    return sorted(set(globals()) | set(_FAMILIES))


def _verbose(cm=True):
    """Turns the analysis library's error messages and ordinary output back on (off with False)."""
    from nubrix.core import options_ext

    options_ext.set_error_silent(not cm)
    options_ext.set_world_silent(not cm)
