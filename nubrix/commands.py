"""Running one command of the keyword table over a trajectory for the family functions: the
command's data sets as arrays, its refusals as a ValueError naming the command."""
import numpy as np


def run(name, command, traj, ref=None):
    """The data sets `command` makes over the frames of `traj`, in creation order (a list of
    arrays). A refusal of the library becomes `ValueError("<name>: ...")`."""
    from nubrix.analysis.action_ext.actlane import compute

    need_frames(name, traj)
    try:
        out = compute([command], traj, ref=ref) if ref is not None else compute([command], traj)
    except ValueError as e:
        raise ValueError(f"{name}: {e}") from None
    return [np.asarray(v) for v in out.values()]


def need_frames(name, traj):
    """ValueError naming the function when `traj` holds no frames: a measure of none is no
    array of values."""
    if len(traj) == 0:
        raise ValueError(f"{name}: the trajectory holds no frames")


def reference_frame(name, traj, ref):
    """A frame to compare with: a frame number of `traj` (negative from the end) or a Frame."""
    from nubrix.trajectory.frame import Frame

    if isinstance(ref, Frame):
        return ref
    if isinstance(ref, (int, np.integer)):
        n = len(traj)
        if not -n <= int(ref) < n:
            raise ValueError(f"{name}: reference frame {int(ref)} is outside the trajectory of "
                             f"{n} frames")
        frame = traj[int(ref)]
        frame.top = traj.top
        return frame
    raise TypeError(f"{name}: ref must be a frame number or a Frame, not {type(ref).__name__}")


class FrameCopies:
    """The frames of a trajectory (any kind), each a copy made as it is reached, for `pipe` over
    actions that change frames (a fit) when the caller's frames must stay as they are."""

    def __init__(self, traj):
        self.top = traj.top
        self._traj = traj

    @property
    def n_frames(self):
        return len(self._traj)

    def __len__(self):
        return len(self._traj)

    def __iter__(self):
        from nubrix.trajectory.shared_methods import iterframe_master

        for frame in iterframe_master(self._traj):
            copy = frame.copy()
            copy.top = self.top
            yield copy
