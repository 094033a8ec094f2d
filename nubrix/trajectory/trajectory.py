"""An in-memory trajectory: a topology and whole arrays of coordinates, boxes, times,
velocities and forces, one row a frame."""
import numpy as np

from nubrix.topology.topology import Topology
from nubrix.trajectory.frame import Frame
from nubrix.trajectory.shared_methods import my_str_method
from nubrix.utils.cyutils import get_positive_idx


class Trajectory:
    """Frames held as arrays: `xyz` (n_frames, n_atoms, 3), `unitcells` (n_frames, 6), and the
    optional `time` (n_frames), `velocities` and `forces` (as `xyz`), None when absent."""

    def __init__(self, xyz=None, top=None):
        self._top = top if top is not None else Topology()
        self._xyz = np.empty((0, self._top.n_atoms, 3), dtype=np.float64)
        self._boxes = np.zeros((0, 6), dtype=np.float64)
        self.time = None
        self.velocities = None
        self.forces = None
        if xyz is not None:
            self.xyz = xyz

    @property
    def top(self):
        return self._top

    @top.setter
    def top(self, value):
        self._top = value

    @property
    def xyz(self):
        return self._xyz

    @xyz.setter
    def xyz(self, values):
        values = np.asarray(values, dtype=np.float64)
        if values.ndim != 3 or values.shape[2] != 3:
            raise ValueError("xyz must have the shape (n_frames, n_atoms, 3)")
        self._xyz = np.ascontiguousarray(values)
        if self._boxes.shape[0] != values.shape[0]:
            self._boxes = np.zeros((values.shape[0], 6), dtype=np.float64)

    @property
    def unitcells(self):
        return self._boxes

    @unitcells.setter
    def unitcells(self, values):
        values = np.asarray(values, dtype=np.float64)
        if values.shape != (self.n_frames, 6):
            raise ValueError(f"unitcells must have the shape ({self.n_frames}, 6)")
        self._boxes = values

    @property
    def n_frames(self):
        return self._xyz.shape[0]

    @property
    def n_atoms(self):
        return self._xyz.shape[1]

    def _allocate(self, n_frames, n_atoms, zeroed=True):
        """Room for n_frames frames of n_atoms atoms (coordinates zero, or left as they come
        for a caller that writes every row, no boxes)."""
        if n_frames < 0 or n_atoms < 0:
            raise ValueError("_allocate needs counts of 0 or more")
        # np.empty takes huge pages where the system gives them: a reader that fills every row
        # saves the page faults of zeroed memory.
        make = np.zeros if zeroed else np.empty
        self._xyz = make((n_frames, n_atoms, 3), dtype=np.float64)
        self._boxes = np.zeros((n_frames, 6), dtype=np.float64)
        self.time = None
        self.velocities = None
        self.forces = None

    def append(self, frame):
        """Adds a copy of a frame's coordinates, box, time, velocities and forces."""
        if not isinstance(frame, Frame):
            raise TypeError(f"append takes a Frame, not {type(frame).__name__}")
        if self.n_frames and frame.n_atoms != self.n_atoms:
            raise ValueError(f"the frame has {frame.n_atoms} atoms, the trajectory "
                             f"{self.n_atoms}")
        n = self.n_frames
        xyz = np.array(frame.xyz, dtype=np.float64).reshape(1, frame.n_atoms, 3)
        self._xyz = xyz if n == 0 else np.concatenate([self._xyz, xyz])
        self._boxes = np.concatenate([self._boxes, np.array([frame.box.values])])
        self.time = np.append(self.time if self.time is not None else np.zeros(n), frame.time)
        for name, part in (("velocities", frame.velocity), ("forces", frame.force)):
            held = getattr(self, name)
            if part is None and held is None:
                continue
            if held is None:
                held = np.zeros((n, self.n_atoms, 3))
            row = np.zeros((1, self.n_atoms, 3)) if part is None else \
                np.array(part).reshape(1, self.n_atoms, 3)
            setattr(self, name, np.concatenate([held, row]))

    def _frame(self, i):
        frame = Frame(self.n_atoms, self._xyz[i], _as_ptr=True)
        if self._boxes[i, 0] > 0:
            frame.box = self._boxes[i]
        if self.time is not None:
            frame.time = self.time[i]
        if self.velocities is not None:
            frame.velocity = self.velocities[i]
        if self.forces is not None:
            frame.force = self.forces[i]
        frame.top = self._top
        return frame

    def __len__(self):
        return self.n_frames

    def __iter__(self):
        for i in range(self.n_frames):
            yield self._frame(i)

    def __getitem__(self, idx):
        """A frame (working on this trajectory's row) for an integer; a new trajectory of the
        selected frames for a slice or an index list, of the selected atoms for an atom mask or
        a mask text."""
        from nubrix.core.c_core import AtomMask
        if isinstance(idx, str):
            idx = self._top(idx)
        if isinstance(idx, AtomMask):
            atoms = list(idx.indices)
            out = Trajectory(top=self._top._modify_state_by_mask(idx))
            out._xyz = self._xyz[:, atoms].copy()
            out._boxes = self._boxes.copy()
            out.time = None if self.time is None else self.time.copy()
            for name in ("velocities", "forces"):
                held = getattr(self, name)
                setattr(out, name, None if held is None else held[:, atoms].copy())
            return out
        if isinstance(idx, (int, np.integer)):
            return self._frame(get_positive_idx(int(idx), self.n_frames))
        rows = range(self.n_frames)[idx] if isinstance(idx, slice) else \
            [get_positive_idx(int(i), self.n_frames) for i in idx]
        rows = list(rows)
        out = Trajectory(top=self._top)
        # Frames of the same atoms keep the topology file they were loaded with.
        if hasattr(self, "top_filename"):
            out.top_filename = self.top_filename
        out._xyz = self._xyz[rows].copy()
        out._boxes = self._boxes[rows].copy()
        for name in ("time", "velocities", "forces"):
            held = getattr(self, name)
            setattr(out, name, None if held is None else held[rows].copy())
        return out

    def atom_slice(self, indices):
        """A new trajectory of the atoms numbered `indices` (from 0, each once; kept in the
        topology's order) with their coordinates, boxes, times, velocities and forces."""
        from nubrix.core.c_core import AtomMask

        idx = np.asarray(indices)
        if idx.ndim != 1 or (idx.size and not np.issubdtype(idx.dtype, np.integer)):
            raise TypeError("atom_slice takes a list of atom numbers (integers from 0)")
        idx = idx.astype(np.int64)
        bad = idx[(idx < 0) | (idx >= self.n_atoms)]
        if bad.size:
            raise IndexError(f"atom_slice: atom {int(bad[0])} is outside the trajectory's "
                             f"{self.n_atoms} atoms")
        if np.unique(idx).size != idx.size:
            raise ValueError("atom_slice: an atom is given twice")
        mask = AtomMask()
        mask.add_selected_indices(np.sort(idx).astype(np.intc))
        return self[mask]

    def join(self, other):
        """A new trajectory of this one's frames followed by `other`'s (any trajectory, or a
        list of frames, of the same atoms: their count and, with a topology, their names
        match): coordinates and boxes, and times, velocities and forces where both have
        them."""
        top = getattr(other, "top", None)
        others = other if isinstance(other, Trajectory) else None
        if others is None:
            from nubrix.trajectory.shared_methods import _box, _xyz
            others = Trajectory(_xyz(other), top=top if top is not None else self._top)
            others.unitcells = _box(other)
            others.time = getattr(other, "time", None)
        if others.n_atoms != self.n_atoms or (top is not None and [
                a.name for a in top.atoms] != [a.name for a in self._top.atoms]):
            raise ValueError(f"join: the trajectories hold different atoms ({self.n_atoms} and "
                             f"{others.n_atoms}, or other names)")
        out = Trajectory(top=self._top)
        if hasattr(self, "top_filename"):
            out.top_filename = self.top_filename
        out._xyz = np.concatenate([self._xyz, others.xyz])
        out._boxes = np.concatenate([self._boxes, others.unitcells])
        for name in ("time", "velocities", "forces"):
            a, b = getattr(self, name), getattr(others, name, None)
            setattr(out, name, None if a is None or b is None else np.concatenate([a, b]))
        return out

    def superpose(self, mask="", ref=None, ref_mask="", mass=False):
        """Fits every frame in place (whole, box kept) by the least-squares superposition of
        the mask's atoms (every atom by default) on `ref` (a Frame; by default a copy of the
        first frame) over `ref_mask`'s atoms (the mask's by default), mass-weighted with
        `mass`; returns the trajectory. Runs `align <mask> reference [refmask <m>] [mass]`."""
        from nubrix.analysis.action_ext.actlane import pipe
        from nubrix.datasets.dataset_list_ext import DatasetList

        if ref is not None and not isinstance(ref, Frame):
            raise TypeError(f"superpose: ref must be a Frame or None, not {type(ref).__name__}")
        if self.n_frames == 0:
            return self
        frame = (ref if ref is not None else self._frame(0)).copy()
        frame.top = self._top
        dsl = DatasetList()
        held = dsl.add("reference")
        held.top = self._top
        held.add_frame(frame)
        words = ["align", mask or "*", "reference"]
        words += ["refmask", ref_mask] if ref_mask else []
        words += ["mass"] if mass else []
        try:
            for _ in pipe(self, [" ".join(words)], dslist=dsl):
                pass
        except ValueError as e:
            raise ValueError(f"superpose: {e}") from None
        return self

    def __str__(self):
        return my_str_method(self)

    __repr__ = __str__
