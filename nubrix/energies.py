"""The engine's energy terms of each frame, computed by libkestro in this process."""
import numpy as np

TERMS = ("tot", "vdw", "elec", "gb", "bond", "angle", "dihedral", "vdw_14", "elec_14",
         "constraint", "polar", "hbond", "surf", "scf", "disp", "dvdl", "angle_ub", "imp", "cmap",
         "emap", "les", "noe", "pb", "rism", "ct", "amd_boost", "ml")


def energy(traj, top=None, pme=False, igb=6, threads=None, **options):
    """{term: (n_frames,) kcal/mol} of the engine's force field for each frame: vacuum (igb 6)
    or generalized Born (`igb` 1, 2, 5, 7, 8) from `pykestro.gas_input(igb)`, or PME with
    `pme=True` (`pykestro.pme_input()`, each frame's box); further `options` set members of the
    InputOptions as `pykestro` takes them (`cut=12.0`, `saltcon=0.1`, ...). `top` is the
    topology file (default: the one `nubrix.load` read). The engine is set up once and left
    cleaned up after the last frame."""
    import pykestro

    top = top if top is not None else getattr(traj, "top_filename", None)
    if top is None:
        raise ValueError("energy: the topology file is needed (top=...): the trajectory was not "
                         "loaded from one with nubrix.load, or a mask cut its atoms")
    opts = pykestro.pme_input() if pme else pykestro.gas_input(int(igb))
    for key, value in options.items():
        if not hasattr(opts, key):
            raise ValueError(f"energy: {key!r} is no member of pykestro's InputOptions")
        try:
            setattr(opts, key, value)
        except (TypeError, ValueError) as e:
            raise ValueError(f"energy: {key} = {value!r}: {e}") from None
    frames = list(traj)
    if not frames:
        raise ValueError("energy: the trajectory holds no frames")
    if not frames:
        return {t: np.empty(0) for t in TERMS}
    out = {t: np.empty(len(frames)) for t in TERMS}
    box = list(frames[0].box.values) if pme else [0.0] * 3 + [90.0] * 3
    if pme and box[0] <= 0:
        raise ValueError("energy: PME needs frames with a box")
    if pykestro.is_setup():
        raise ValueError("energy: the engine is set up by another caller in this process; "
                         "call pykestro.cleanup() first")
    try:
        pykestro.setup(str(top), np.array(frames[0].xyz, dtype=float), box, opts, None)
        if threads is not None:
            pykestro.set_threads(int(threads))
        for k, frame in enumerate(frames):
            pykestro.set_positions(np.array(frame.xyz, dtype=float))
            if pme:
                pykestro.set_box(*frame.box.values)
            terms, _ = pykestro.energy_forces()
            for t in TERMS:
                out[t][k] = getattr(terms, t)
    except (RuntimeError, ValueError, TypeError) as e:
        raise ValueError(f"energy: {e}") from None
    finally:
        if pykestro.is_setup():
            pykestro.cleanup()
    return out
