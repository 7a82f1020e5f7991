#!/usr/bin/python3
# GOES ABI level 1b files for the image output tests, written with the netCDF library from a
# real file, and the oracle of their radiance counts.
#   abi_fixture.py copy SRC DST [--band N] [--depth D] [--no-rad] [--rad-rows R] [--add K]
#                    [--unpack-xy f4|f8]
#     copies every dimension, variable and attribute of SRC into DST, then: band_id N; the
#     "sensor_band_bit_depth" of Rad D; Rad renamed (no "Rad" left); Rad over only its first R
#     rows (a dimension of its own); Rad's counts plus K (modulo 1024); x and y stored as their
#     angles in float or double, unpacked as the netCDF library unpacks them, without
#     scale_factor and add_offset (as common netCDF tools rewrite files).
#   abi_fixture.py counts FILE OUT
#     writes Rad's stored counts (unsigned, no scaling or masking) to OUT as little-endian uint16.
import argparse
import numpy as np
import netCDF4


def copy(args):
    src = netCDF4.Dataset(args.src)
    dst = netCDF4.Dataset(args.dst, "w", format="NETCDF4")
    dst.setncatts({k: src.getncattr(k) for k in src.ncattrs()})
    for name, dim in src.dimensions.items():
        dst.createDimension(name, None if dim.isunlimited() else len(dim))
    if args.rad_rows is not None:
        dst.createDimension("y_rad", args.rad_rows)
    for name, var in src.variables.items():
        unpack = args.unpack_xy is not None and name in ("x", "y")
        var.set_auto_maskandscale(unpack)
        dims = var.dimensions
        data = var[...]
        dtype = var.dtype
        if unpack:
            dtype = np.dtype(args.unpack_xy)
            data = np.ma.getdata(data).astype(dtype)
        if name == "Rad":
            if args.rad_rows is not None:
                dims = ("y_rad",) + dims[1:]
                data = data[: args.rad_rows]
            if args.add:
                data = ((data.astype(np.int32) + args.add) % 1024).astype(var.dtype)
            if args.no_rad:
                name = "Radiance"
        fill = var.getncattr("_FillValue") if "_FillValue" in var.ncattrs() else None
        out = dst.createVariable(name, dtype, dims, zlib=len(dims) > 1, fill_value=fill)
        out.set_auto_maskandscale(False)
        packing = ("_FillValue", "scale_factor", "add_offset") if unpack else ("_FillValue",)
        attrs = {k: var.getncattr(k) for k in var.ncattrs() if k not in packing}
        if name == "Rad" and args.depth is not None:
            attrs["sensor_band_bit_depth"] = np.uint8(args.depth)
        out.setncatts(attrs)
        if name == "band_id" and args.band is not None:
            data = np.array([args.band], dtype=var.dtype)
        out[...] = data
    dst.close()


def counts(args):
    nc = netCDF4.Dataset(args.file)
    rad = nc["Rad"]
    rad.set_auto_maskandscale(False)
    rad[...].astype("<u2").tofile(args.out)


parser = argparse.ArgumentParser()
sub = parser.add_subparsers(dest="mode", required=True)
c = sub.add_parser("copy")
c.add_argument("src")
c.add_argument("dst")
c.add_argument("--band", type=int)
c.add_argument("--depth", type=int)
c.add_argument("--no-rad", action="store_true")
c.add_argument("--rad-rows", type=int)
c.add_argument("--add", type=int, default=0)
c.add_argument("--unpack-xy", choices=["f4", "f8"])
r = sub.add_parser("counts")
r.add_argument("file")
r.add_argument("out")
args = parser.parse_args()
copy(args) if args.mode == "copy" else counts(args)
