"""GDAL's LAN driver for the interoperability tests.

  gdal-lan.py create PATH BANDS ROWS COLUMNS SEED [TYPE]
                                  LAN file made by GDAL, TYPE Byte (default) or Int16
  gdal-lan.py read PATH DUMP      "bands rows columns type", and the pixels
                                  [band, row, column] as int16 in DUMP
  gdal-lan.py geo PATH            the geotransform's origin and pixel size, then
                                  the WKT of the coordinate reference system
"""
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def create(path, bands, rows, columns, seed, kind="Byte"):
    rng = np.random.default_rng(int(seed))
    bands, rows, columns = int(bands), int(rows), int(columns)
    if kind == "Int16":
        pixels = rng.integers(-32768, 32768, size=(bands, rows, columns), dtype=np.int16)
        pixels.flat[0] = -32768
        pixels.flat[-1] = 32767
    else:
        pixels = rng.integers(0, 256, size=(bands, rows, columns), dtype=np.uint8)
        pixels.flat[0] = 255  # the top of the range, which must not come back as -1
    ds = gdal.GetDriverByName("LAN").Create(path, columns, rows, bands, gdal.GetDataTypeByName(kind))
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
    if pixels.dtype not in (np.uint8, np.int16):
        sys.exit("pixels of type %s, neither 8- nor 16-bit" % pixels.dtype)
    np.ascontiguousarray(pixels.astype("<i2")).tofile(dump)
    print(ds.RasterCount, ds.RasterYSize, ds.RasterXSize, gdal.GetDataTypeName(ds.GetRasterBand(1).DataType))


def geo(path):
    ds = gdal.Open(path)
    t = ds.GetGeoTransform()
    print(repr(t[0]), repr(t[3]), repr(t[1]), repr(t[5]))
    print(ds.GetProjection())


if __name__ == "__main__":
    cmd, args = sys.argv[1], sys.argv[2:]
    if cmd == "create":
        create(*args)
    elif cmd == "read":
        read(args[0], args[1])
    elif cmd == "geo":
        geo(args[0])
    else:
        sys.exit("unknown command " + cmd)
