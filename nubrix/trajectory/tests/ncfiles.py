"""Trajectory files of the on-disk trajectory and writer tests, written with the independent
NetCDF library (netCDF4) in the suite's conventions."""
import numpy as np


def write_netcdf(path, xyz, boxes=None, time=None, velocities=None):
    """A trajectory file of float32 coordinates (frames x atoms x 3) with optional cell lengths
    and angles (frames x 6), times and velocities."""
    import netCDF4
    xyz = np.asarray(xyz, dtype=np.float32)
    with netCDF4.Dataset(str(path), "w", format="NETCDF3_64BIT_OFFSET") as nc:
        nc.Conventions = "VELMO"
        nc.ConventionVersion = "1.0"
        nc.title = "written by the tests"
        nc.createDimension("frame", None)
        nc.createDimension("spatial", 3)
        nc.createDimension("atom", xyz.shape[1])
        spatial = nc.createVariable("spatial", "S1", ("spatial",))
        spatial[:] = np.array(list("xyz"), dtype="S1")
        c = nc.createVariable("coordinates", "f4", ("frame", "atom", "spatial"))
        c.units = "angstrom"
        c[:] = xyz
        if time is not None:
            t = nc.createVariable("time", "f4", ("frame",))
            t.units = "picosecond"
            t[:] = np.asarray(time, dtype=np.float32)
        if velocities is not None:
            v = nc.createVariable("velocities", "f4", ("frame", "atom", "spatial"))
            v.units = "angstrom/picosecond"
            v[:] = np.asarray(velocities, dtype=np.float32)
        if boxes is not None:
            boxes = np.asarray(boxes, dtype=np.float64)
            nc.createDimension("cell_spatial", 3)
            nc.createDimension("label", 5)
            nc.createDimension("cell_angular", 3)
            cs = nc.createVariable("cell_spatial", "S1", ("cell_spatial",))
            cs[:] = np.array(list("abc"), dtype="S1")
            ca = nc.createVariable("cell_angular", "S1", ("cell_angular", "label"))
            ca[:] = np.array([list("alpha"), list("beta "), list("gamma")], dtype="S1")
            lengths = nc.createVariable("cell_lengths", "f8", ("frame", "cell_spatial"))
            lengths.units = "angstrom"
            angles = nc.createVariable("cell_angles", "f8", ("frame", "cell_angular"))
            angles.units = "degree"
            lengths[:] = boxes[:, :3]
            angles[:] = boxes[:, 3:]
    return xyz.astype(np.float64)


def read_netcdf(path):
    import netCDF4
    with netCDF4.Dataset(str(path)) as nc:
        return np.array(nc.variables["coordinates"][:])
