"""Whole trajectories in one call: `load` reads a file's frames (or a slice of them, or the atoms
of a mask) into memory with its topology; `save` writes a trajectory's frames to a file."""
import os


def _topology(top):
    from nubrix.topology.topology import Topology

    if isinstance(top, Topology):
        return top
    if isinstance(top, (str, os.PathLike)):
        return Topology(os.fspath(top))
    raise TypeError(f"top must be a Topology or a topology file name, not {type(top).__name__}")


def _frame_slice(frame_slice):
    """(start, stop, step) of the file reader: 0-based start, stop past the last frame (-1 the
    end), step of 1 or more."""
    if frame_slice is None:
        return (0, -1, 1)
    if isinstance(frame_slice, slice):
        start = 0 if frame_slice.start is None else frame_slice.start
        stop = -1 if frame_slice.stop is None else frame_slice.stop
        step = 1 if frame_slice.step is None else frame_slice.step
        return (start, stop, step)
    if isinstance(frame_slice, (tuple, list)) and 1 <= len(frame_slice) <= 3:
        return tuple(frame_slice)
    raise ValueError("load: frame_slice must be None, a slice or a tuple (start, stop, step), "
                     f"not {frame_slice!r}")


def load(filename, top, frame_slice=None, mask=None):
    """The frames of `filename` in memory: a Trajectory with `xyz` (n_frames, n_atoms, 3) in Å,
    `unitcells` (n_frames, 6), `time` (ps, as the file gives it; None when the file holds no
    times) and `top`. `top` is a Topology or a topology file; `frame_slice` a slice or (start,
    stop, step) of the file's frames; `mask` keeps the atoms it selects (the engine's mask
    language)."""
    from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax

    if not isinstance(filename, (str, os.PathLike)):
        raise TypeError(f"load: filename must be a file name, not {type(filename).__name__}")
    topology = _topology(top)
    on_disk = TrajectoryLorimax(os.fspath(filename), topology,
                                frame_slice=_frame_slice(frame_slice))
    traj = on_disk[:]
    # The frames are in memory: the file is closed now, not when the reader (held in a cycle
    # by its own topology) is collected.
    traj.top = topology
    on_disk._close_files()
    # The topology file, for the engine's energies (nubrix.energy).
    traj.top_filename = os.path.abspath(os.fspath(top)) if isinstance(top, (str, os.PathLike)) \
        else None
    if mask is not None:
        selected = traj.top(mask)
        if len(list(selected.indices)) == 0:
            raise ValueError(f"load: the mask '{mask}' selects no atoms of the topology")
        traj = traj[selected]
        traj.top_filename = None  # the file's atoms are not those kept
    return traj


def save(traj, filename, format="infer", options=""):
    """Writes every frame of `traj` (a trajectory of any kind) to `filename`, its format from the
    extension (.nc, .ncrst, .rst7, .pdb, .dcd, ...) or `format`; times and boxes go with them
    when the format holds them."""
    from nubrix.trajectory.c_traj.trajectory_writer_ext import TrajectoryWriter

    if len(traj) == 0:
        raise ValueError(f"save: the trajectory holds no frames; '{os.fspath(filename)}' is not "
                         "written")
    first = next(iter(traj), None)
    has_box = first is not None and first.box.values[0] > 0
    crdinfo = {"has_time": getattr(traj, "time", None) is not None}
    if has_box:
        crdinfo["box"] = first.box
    writer = TrajectoryWriter(os.fspath(filename), top=traj.top, crdinfo=crdinfo, format=format,
                              options=options)
    try:
        for frame in traj:
            writer.write(frame)
    except BaseException:
        # A save that did not finish leaves the earlier file as it was.
        writer._drop()
        raise
    writer.close()
