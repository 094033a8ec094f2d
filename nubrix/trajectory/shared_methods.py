"""What the trajectory types share: walking any source of frames, the text form, and the
coordinate and box arrays of all frames."""
import numpy as np


def iterframe_master(obj):
    """The frames of `obj`: a frame itself, any trajectory (iterated), or an iterable of frames
    and trajectories, in order."""
    from nubrix.trajectory.frame import Frame

    if isinstance(obj, Frame):
        yield obj
        return
    for item in obj:
        if isinstance(item, Frame):
            yield item
        elif hasattr(item, "n_frames") and hasattr(item, "__iter__"):
            yield from item
        else:
            raise TypeError(f"{type(item).__name__} is neither a Frame nor a trajectory")


def my_str_method(obj):
    """'<ClassName, n frames, m atoms>' with the topology's summary when it has atoms."""
    name = type(obj).__name__
    n_atoms = obj.top.n_atoms if getattr(obj, "top", None) is not None else 0
    text = f"<{name}, {obj.n_frames} frames, {n_atoms} atoms>"
    return text


def _xyz(obj):
    """A new float64 array (n_frames, n_atoms, 3) of every frame's coordinates."""
    frames = [np.array(f.xyz, dtype=np.float64) for f in iterframe_master(obj)]
    if not frames:
        n_atoms = obj.top.n_atoms if getattr(obj, "top", None) is not None else 0
        return np.empty((0, n_atoms, 3), dtype=np.float64)
    return np.stack(frames)


def _box(obj):
    """A new float64 array (n_frames, 6) of every frame's box: a, b, c, alpha, beta, gamma."""
    boxes = [f.box.values for f in iterframe_master(obj)]
    return np.array(boxes, dtype=np.float64).reshape(len(boxes), 6)
