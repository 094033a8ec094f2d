"""Cross-check helper for the map-file tests, over an independent reader and writer of the format.

  mrcfile_cross.py write DIR   maps in modes 0, 1, 2, 4 with every axis order, each beside the
                               values in file order (DIR/<name>.txt)
  mrcfile_cross.py read FILE   prints the header fields and values mrcfile reads from FILE
"""
import sys

import mrcfile
import numpy as np

ORDERS = [(1, 2, 3), (1, 3, 2), (2, 1, 3), (2, 3, 1), (3, 1, 2), (3, 2, 1)]
DTYPES = {0: np.int8, 1: np.int16, 2: np.float32, 4: np.complex64}


def write(folder):
    shape = (2, 3, 4)  # sections, rows, columns
    base = np.arange(24).reshape(shape)
    for mode, dtype in DTYPES.items():
        values = np.where(base % 2 == 1, -1 - base, base).astype(np.float64)
        if mode in (2, 4):
            values = values + 0.25
        for order in ORDERS:
            name = "m%d_o%d%d%d" % ((mode,) + order)
            with mrcfile.new("%s/%s.mrc" % (folder, name), overwrite=True) as mrc:
                data = values.astype(dtype)
                if mode == 4:
                    data = (values + 7j).astype(dtype)
                mrc.set_data(data)
                mrc.voxel_size = 1.5
                mrc.header.nxstart, mrc.header.nystart, mrc.header.nzstart = -2, 5, 1
                mrc.header.mapc, mrc.header.mapr, mrc.header.maps = order
            with open("%s/%s.txt" % (folder, name), "w") as out:
                out.write("\n".join(repr(float(v)) for v in values.ravel()) + "\n")


def read(path):
    with mrcfile.open(path, permissive=True) as mrc:
        h = mrc.header
        print(int(h.nx), int(h.ny), int(h.nz))
        print(int(h.nxstart), int(h.nystart), int(h.nzstart))
        print(int(h.mx), int(h.my), int(h.mz))
        print(repr(float(h.cella.x)), repr(float(h.cella.y)), repr(float(h.cella.z)))
        print(int(h.mode), bytes(h.map).decode("latin-1"))
        for v in np.asarray(mrc.data, dtype=np.float64).ravel():
            print(repr(float(v)))


if __name__ == "__main__":
    if sys.argv[1] == "write":
        write(sys.argv[2])
    else:
        read(sys.argv[2])
