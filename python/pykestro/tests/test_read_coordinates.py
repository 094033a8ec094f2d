"""pykestro.read_coordinates: a coordinate or restart file, fixed-column text or NetCDF, as an
(natom, 3) array and a box, checked against the files' own numbers read here independently."""

import numpy as np
import pytest

import pykestro
from conftest import DATA, restart, topology


def write_netcdf_restart(path, xyz, box):
    """A restart in the suite's conventions, written with the independent NetCDF library."""
    import netCDF4
    with netCDF4.Dataset(str(path), "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.Conventions = "VELMORESTART"
        nc.ConventionVersion = "1.0"
        nc.title = "written by the tests"
        nc.createDimension("spatial", 3)
        nc.createDimension("atom", len(xyz))
        spatial = nc.createVariable("spatial", "S1", ("spatial",))
        spatial[:] = np.array(list("xyz"), dtype="S1")
        t = nc.createVariable("time", "f8", ())
        t.units = "picosecond"
        t.assignValue(2.5)
        c = nc.createVariable("coordinates", "f8", ("atom", "spatial"))
        c.units = "angstrom"
        c[:] = xyz
        if box is not None:
            nc.createDimension("cell_spatial", 3)
            nc.createDimension("cell_angular", 3)
            nc.createDimension("label", 5)
            lengths = nc.createVariable("cell_lengths", "f8", ("cell_spatial",))
            angles = nc.createVariable("cell_angles", "f8", ("cell_angular",))
            lengths[:] = box[:3]
            angles[:] = box[3:]


@pytest.mark.parametrize("name", ["ala2_gas", "water64_box"])
def test_text_files_give_their_positions_and_box(name):
    x, box = restart(name)
    xyz, got_box = pykestro.read_coordinates(DATA / name / "system.crd")
    assert isinstance(xyz, np.ndarray) and xyz.dtype == np.float64
    assert xyz.shape == (len(x) // 3, 3)
    np.testing.assert_array_equal(xyz.ravel(), x)
    assert got_box == box  # None without a box line


@pytest.mark.parametrize("box", [None, [31.0, 32.0, 33.0, 90.0, 100.0, 90.0]])
def test_netcdf_restart(tmp_path, box):
    rng = np.random.default_rng(3)
    xyz = rng.normal(scale=5.0, size=(7, 3))
    path = tmp_path / "r.nc"
    write_netcdf_restart(path, xyz, box)
    got, got_box = pykestro.read_coordinates(str(path))
    np.testing.assert_array_equal(got, xyz)
    assert got_box == box


def test_positions_set_up_a_system():
    xyz, box = pykestro.read_coordinates(DATA / "ala2_gas" / "system.crd")
    pykestro.setup(topology("ala2_gas"), xyz, box or [0.0] * 3 + [90.0] * 3,
                   pykestro.gas_input(), None)
    try:
        np.testing.assert_array_equal(pykestro.get_positions(numpy=True), xyz)
    finally:
        pykestro.cleanup()


def test_refusals(tmp_path):
    huge = tmp_path / "huge.crd"
    huge.write_text("title\n99999999\n   1.0000000   2.0000000   3.0000000\n")
    cases = [
        (tmp_path / "absent.crd", FileNotFoundError, "absent.crd"),
        (tmp_path, IsADirectoryError, str(tmp_path)),
        (huge, ValueError,
         f"atom count 99999999 does not fit the file of {huge.stat().st_size} bytes)"),
    ]
    for path, error, text in cases:
        with pytest.raises(error) as e:
            pykestro.read_coordinates(path)
        assert text in str(e.value), str(e.value)
    with pytest.raises(TypeError):
        pykestro.read_coordinates(5)
