"""GDAL's own reading and writing of rasters for the tiled jobs' peer tests.

  gdal-raster.py write PATH TYPE NODATA DUMP ROWS COLUMNS BANDS
        a GeoTIFF of TYPE (a GDAL type name) written by GDAL in tiles of
        16 x 16, from the float64 pixels [row, column, band] in R's order in
        DUMP; NODATA is the no-data value ("none" for none), which the NaN
        cells of DUMP take
  gdal-raster.py read PATH DUMP
        "type nodata_1 ... nodata_bands" ("none" for a band without one),
        and the pixels as GDAL reads them, float64 [row, column, band] in
        R's order, in DUMP
"""
import sys

import numpy as np
from osgeo import gdal

gdal.UseExceptions()


def write(path, kind, nodata, dump, rows, columns, bands):
    rows, columns, bands = int(rows), int(columns), int(bands)
    pixels = np.fromfile(dump, dtype="<f8").reshape((rows, columns, bands), order="F")
    options = ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16"]
    ds = gdal.GetDriverByName("GTiff").Create(path, columns, rows, bands, gdal.GetDataTypeByName(kind), options)
    # terra's grid of a plain array: cells of 1 from (0, rows) down.
    ds.SetGeoTransform((0, 1, 0, rows, 0, -1))
    for b in range(bands):
        band = ds.GetRasterBand(b + 1)
        values = pixels[:, :, b].copy()
        if nodata != "none":
            band.SetNoDataValue(float(nodata))
            values[np.isnan(values)] = float(nodata)
        band.WriteArray(values)
    ds = None


def read(path, dump):
    ds = gdal.Open(path)
    bands = [ds.GetRasterBand(b + 1) for b in range(ds.RasterCount)]
    nodata = ["none" if b.GetNoDataValue() is None else repr(b.GetNoDataValue()) for b in bands]
    print(gdal.GetDataTypeName(bands[0].DataType), " ".join(nodata))
    pixels = np.stack([b.ReadAsArray().astype("<f8") for b in bands], axis=2)
    pixels.flatten(order="F").tofile(dump)


if __name__ == "__main__":
    {"write": write, "read": read}[sys.argv[1]](*sys.argv[2:])
