"""Reads a netCDF file the way CF-aware Python readers do and prints what they find, one KEY=VALUE line
each: the conventions, the coordinates that xarray attaches to a data variable, their axes and values,
and the grid mapping that the horizontal coordinates and the data variable name. Exits 2 when the reader
modules are missing."""
import sys

try:
    import netCDF4
    import xarray
except ImportError as e:
    print(f"missing module: {e}", file=sys.stderr)
    sys.exit(2)


def show(key, value):
    print(f"{key}={value}")


def main(path, data_var):
    with netCDF4.Dataset(path) as nc:
        show("Conventions", nc.getncattr("Conventions"))
        for name in ("COL", "ROW", "LAY"):
            if name in nc.variables:
                v = nc.variables[name]
                show(f"{name}.axis", v.getncattr("axis"))
                show(f"{name}.dims", ",".join(v.dimensions))
        col = nc.variables["COL"]
        gm_name = col.getncattr("grid_mapping")
        show("grid_mapping", gm_name)
        gm = nc.variables[gm_name]
        for att in gm.ncattrs():
            value = gm.getncattr(att)
            if hasattr(value, "tolist"):
                value = value.tolist()
            show(f"mapping.{att}", value)

    # decode_coords="all" also takes the variables named by "grid_mapping" as coordinates.
    with xarray.open_dataset(path, decode_coords="all", decode_times=False) as ds:
        show("coords", ",".join(sorted(ds[data_var].coords)))
        # The mapping that the data variable itself names (xarray moves the attribute into its encoding).
        show(f"{data_var}.grid_mapping", ds[data_var].encoding.get("grid_mapping"))
        show("dataset coords", ",".join(sorted(ds.coords)))
        for name in ("COL", "ROW", "LAY"):
            if name in ds.coords:
                show(f"{name}.values", ",".join(repr(float(x)) for x in ds[name].values))
        show("COL.standard_name", ds["COL"].attrs.get("standard_name"))
        # Selecting by coordinate value: the cell whose centre is nearest.
        x = float(ds["COL"].values[1])
        show("nearest COL index", int(abs(ds["COL"] - x).argmin()))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
