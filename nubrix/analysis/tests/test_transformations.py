import numpy as np
import pytest

from frames import fitted_rmsd, moved, system
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
from nubrix.trajectory.c_traj.trajectory_writer_ext import TrajectoryWriter
from nubrix.trajectory.frame import Frame


@pytest.fixture(scope="module")
def villin_file(tmp_path_factory):
    top, xyz = system("villin_gas")
    path = tmp_path_factory.mktemp("tf") / "villin.nc"
    with TrajectoryWriter(str(path), top) as w:
        for c in moved(xyz, 5, seed=9, noise=0.2):
            w.write(Frame(len(c), np.ascontiguousarray(c)))
    return top, path


def fresh(villin_file):
    top, path = villin_file
    t = TrajectoryLorimax()
    t._load(str(path), top)
    return t


def test_superpose_fits_every_frame(villin_file):
    t = fresh(villin_file)
    raw = t.xyz
    ref = t[0]
    assert t.superpose(ref=ref) is t
    assert t._being_transformed and t._being_superposed and not t._actlane.is_setup
    assert t._cdslist[0].name == "myref1"
    name, command = t._transform_commands[0]
    assert name == "superpose" and command == {"mask": "", "ref": ref, "ref_mask": "",
                                               "mass": False}
    for k, frame in enumerate(t):
        plain = np.sqrt(((np.array(frame.xyz) - raw[0]) ** 2).sum(axis=1).mean())
        assert plain == pytest.approx(fitted_rmsd(raw[0], raw[k]), abs=1e-6)


def test_translate_then_center_once_per_frame_on_every_road(villin_file):
    t = fresh(villin_file)
    raw = t.xyz
    assert t.translate("x 100.0").center("origin") is t
    assert t._transform_commands == [("translate", "x 100.0"), ("center", "origin")]
    centred = raw - raw.mean(axis=1, keepdims=True)
    np.testing.assert_allclose(t[0].xyz, centred[0], atol=1e-9)
    np.testing.assert_allclose(np.array([np.array(f.xyz) for f in t]), centred, atol=1e-9)
    np.testing.assert_allclose(np.concatenate([c.xyz for c in t.iterchunk(chunksize=2)]),
                               centred, atol=1e-9)
    ca = np.array(t.top("@CA").indices)
    np.testing.assert_allclose(t["@CA"].xyz, centred[:, ca], atol=1e-9)
    np.testing.assert_allclose(t[0, "@CA"].xyz, centred[0, ca], atol=1e-9)
    np.testing.assert_allclose(t[1:3].xyz, centred[1:3], atol=1e-9)
    # A translation alone (no centring) is applied exactly once.
    u = fresh(villin_file)
    u.translate("x 1.5")
    np.testing.assert_allclose(u[2].xyz[:, 0], raw[2][:, 0] + 1.5, atol=1e-9)
    np.testing.assert_allclose(u[[2]].xyz[0, :, 0], raw[2][:, 0] + 1.5, atol=1e-9)


def test_remove_and_reset_leave_the_record_and_flags(villin_file):
    t = fresh(villin_file)
    raw = t.xyz
    f = t[0]
    t.translate("x 2.0").superpose(ref=f)
    old = t._cdslist
    t._reset_transformation()
    assert old.size == 0
    assert [n for n, _ in t._transform_commands] == ["translate", "superpose"]
    assert t._cdslist[0].name == "myref1" and t._being_superposed
    t._remove_transformations()
    assert t._transform_commands == [] and not t._being_transformed and not t._being_superposed
    assert np.array_equal(t[1].xyz, raw[1])
    t._reset_transformation()
    assert t._transform_commands == [] and not t._being_transformed
    with pytest.raises(TypeError, match="argument after \\*\\* must be a mapping"):
        t._add_transformation("superpose", None)
    with pytest.raises(TypeError, match="Argument 'ref' has incorrect type"):
        t.superpose(ref=None)
    assert t._transform_commands == []
