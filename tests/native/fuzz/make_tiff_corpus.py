"""Writes the seed corpus of the TIFF reader's fuzz target (corpus-tiff/):
tiny GeoTIFFs written by GDAL in the layouts a tiled job's pieces take, each
a few hundred bytes.

  /usr/bin/python3 tests/native/fuzz/make_tiff_corpus.py
"""
import os

import numpy as np
from osgeo import gdal, osr

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus-tiff")

SEEDS = {
    "byte-strips-lzw": (gdal.GDT_Byte, 1, 4, 3, ["COMPRESS=LZW", "BLOCKYSIZE=2"]),
    "int16-3-bands-deflate-predictor": (gdal.GDT_Int16, 3, 4, 3, ["COMPRESS=DEFLATE", "PREDICTOR=2", "BLOCKYSIZE=2"]),
    "float32-band-interleave": (gdal.GDT_Float32, 2, 3, 2, ["INTERLEAVE=BAND", "BLOCKYSIZE=1"]),
    "float64-bigtiff": (gdal.GDT_Float64, 1, 2, 2, ["BIGTIFF=YES"]),
    "uint16-big-endian": (gdal.GDT_UInt16, 1, 2, 3, ["ENDIANNESS=BIG", "BLOCKYSIZE=1"]),
    "byte-tiles": (gdal.GDT_Byte, 1, 17, 18, ["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "COMPRESS=DEFLATE"]),
}


def main():
    os.makedirs(HERE, exist_ok=True)
    srs = osr.SpatialReference()
    srs.ImportFromEPSG(32631)
    driver = gdal.GetDriverByName("GTiff")
    for name, (kind, bands, rows, columns, options) in SEEDS.items():
        path = os.path.join(HERE, name)
        ds = driver.Create(path, columns, rows, bands, kind, options)
        ds.SetGeoTransform((500000, 30, 0, 4000000, 0, -30))
        ds.SetProjection(srs.ExportToWkt())
        for b in range(bands):
            band = ds.GetRasterBand(b + 1)
            band.SetNoDataValue(0)
            band.WriteArray((np.arange(rows * columns).reshape(rows, columns) * (b + 1)) % 100)
            band.SetMetadataItem("STATISTICS_MINIMUM", "0")
        ds = None
        aux = path + ".aux.xml"
        if os.path.exists(aux):
            os.remove(aux)


if __name__ == "__main__":
    main()
