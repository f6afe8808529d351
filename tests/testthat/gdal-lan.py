"""GDAL's LAN driver for the interoperability tests.

  gdal-lan.py create PATH BANDS ROWS COLUMNS SEED   LAN file made by GDAL
  gdal-lan.py read PATH DUMP                        "bands rows columns", and the
                                                    pixels [band, row, column] in DUMP
"""
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def create(path, bands, rows, columns, seed):
    rng = np.random.default_rng(seed)
    pixels = rng.integers(0, 256, size=(bands, rows, columns), dtype=np.uint8)
    pixels.flat[0] = 255  # the top of the range, which must not come back as -1
    ds = gdal.GetDriverByName("LAN").Create(path, columns, rows, bands, gdal.GDT_Byte)
    for b in range(bands):
        ds.GetRasterBand(b + 1).WriteArray(pixels[b])
    ds = None


def read(path, dump):
    ds = gdal.Open(path)
    if ds.GetDriver().ShortName != "LAN":
        sys.exit("opened by the %s driver, not LAN" % ds.GetDriver().ShortName)
    pixels = ds.ReadAsArray()
    if pixels.ndim == 2:
        pixels = pixels[np.newaxis]
    if pixels.dtype != np.uint8:
        sys.exit("pixels of type %s, not 8-bit" % pixels.dtype)
    np.ascontiguousarray(pixels).tofile(dump)
    print(ds.RasterCount, ds.RasterYSize, ds.RasterXSize)


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "create":
        create(args[0], *(int(a) for a in args[1:]))
    elif cmd == "read":
        read(args[0], args[1])
    else:
        sys.exit("unknown command " + cmd)
