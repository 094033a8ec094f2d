"""Our MRC and OpenDX maps read by independent readers (mrcfile, gridData).

The maps are written by the C++ test Rism3dVolumetricSamples.Write into
KESTRO_VOLUMETRIC_SAMPLES: a 3 x 4 x 5 grid with value(i, j, k) = i + 10 j + 100 k, once as a
non-periodic box of spacing (0.5, 0.25, 1.0) whose solute moved by (3, -2, 0.5), once as a periodic
orthorhombic cell (3, 2, 5) whose centre of mass lies at fractional (1.2, -0.3, 0.0).
"""
import os

import numpy as np
import pytest

mrcfile = pytest.importorskip("mrcfile")
gridData = pytest.importorskip("gridData")

SAMPLES = os.environ.get("KESTRO_VOLUMETRIC_SAMPLES", "")
CASES = {
    "box": {"origin": (-3.0, 2.0, -0.5), "delta": (0.5, 0.25, 1.0)},
    "cell": {"origin": (3.0, -2.0, 0.0), "delta": (1.0, 0.5, 1.0)},
}


def expected_values():
    i, j, k = np.meshgrid(np.arange(3), np.arange(4), np.arange(5), indexing="ij")
    return (i + 10 * j + 100 * k).astype(float)  # indexed [x, y, z]


def sample(name):
    path = os.path.join(SAMPLES, name)
    if not os.path.exists(path):
        pytest.fail(f"sample {path} was not written")
    return path


@pytest.mark.parametrize("case", sorted(CASES))
def test_mrcfile_reads_our_map(case):
    want = CASES[case]
    with mrcfile.open(sample(case + ".mrc"), permissive=False) as m:
        assert m.data.shape == (5, 4, 3)  # z, y, x
        np.testing.assert_array_equal(m.data.transpose(2, 1, 0), expected_values())
        vs = m.voxel_size
        np.testing.assert_allclose([vs.x, vs.y, vs.z], want["delta"], rtol=1e-6)
        o = m.header.origin
        np.testing.assert_allclose([o.x, o.y, o.z], want["origin"], atol=1e-6)
        assert m.header.nlabl == 1
        assert m.header.label[0].startswith(b"Velmo 3D-RISM MRC map volumetric data.")
        assert float(m.header.dmin) == 0.0 and float(m.header.dmax) == 432.0


@pytest.mark.parametrize("case", sorted(CASES))
def test_griddata_reads_our_opendx(case):
    want = CASES[case]
    g = gridData.Grid(sample(case + ".dx"))
    assert g.grid.shape == (3, 4, 5)
    np.testing.assert_allclose(g.origin, want["origin"], atol=1e-8)
    np.testing.assert_allclose(g.delta, want["delta"], atol=1e-8)
    np.testing.assert_allclose(g.grid, expected_values(), rtol=1e-5)
