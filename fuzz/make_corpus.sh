#!/usr/bin/env bash
# Writes the seed corpus of the fuzz targets into a folder: tiny valid files of the three classic
# formats (gridded files of the library's own convention, time-independent and time-stepped, and plain
# netCDF files), an HDF5-based file, and the hostile headers that netCDF-C itself cannot read. The seeds of
# the native binary target go into a folder of their own: a file of every type such files can have, and a
# few of them with bytes changed where the header's checks look.
#
#   fuzz/make_corpus.sh <build folder> <corpus folder> [<native binary corpus folder>] [<dictionary folder>]
#                       [<netCDF variable-transfer folder>]
#
# The build folder gives ganto_sample, which writes the convention's files, and make_binary_seeds, which
# writes the native binary ones; without them those seeds are left out. The native binary folder is
# <corpus folder>-binary unless given. Nothing here is committed: the corpus is made afresh in the build
# tree.
#
# The seeds of the dictionary target go into a third folder, <corpus folder>-dictionary unless a fourth
# argument names it: dictionaries that make_dictionary_seeds of the build folder writes, with and without
# entries, and copies whose names, variable names or types have other dimensions.
#
# The seeds of the netCDF variable-transfer target go into a fourth folder, <corpus folder>-vars unless a
# fifth argument names it: the files that make_netcdf_seeds of the build folder writes, each after the calls
# the target makes.
set -euo pipefail
build="$1"
corpus="$2"
binary="${3:-$2-binary}"
here="$(cd "$(dirname "$0")" && pwd)"
rm -rf "$corpus" "$binary"
mkdir -p "$corpus" "$binary"
dictionary="${4:-$2-dictionary}"
rm -rf "$dictionary"
mkdir -p "$dictionary"
vars="${5:-$2-vars}"
rm -rf "$vars"
mkdir -p "$vars"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Three versions of every classic seed: CDF-1, CDF-2 (64-bit offsets) and CDF-5.
three_kinds() {
    local src="$1" name="$2"
    cp "$src" "$corpus/$name-cdf1.nc"
    nccopy -k 64-bit-offset "$src" "$corpus/$name-cdf2.nc"
    nccopy -k cdf5 "$src" "$corpus/$name-cdf5.nc"
}

if [ -x "$build/app/ganto_sample" ]; then
    LOGFILE=/dev/null "$build/app/ganto_sample" make "$tmp" 4 3 2 >/dev/null
    three_kinds "$tmp/landuse.nc" landuse
    three_kinds "$tmp/gridcro2d.nc" gridcro2d
fi

# A time-stepped gridded file of the convention: two records of one variable on a 2 x 2 grid, 1 layer.
cat >"$tmp/stepped.cdl" <<'CDL'
netcdf stepped {
dimensions:
	TSTEP = UNLIMITED ; DATE-TIME = 2 ; LAY = 1 ; VAR = 1 ; ROW = 2 ; COL = 2 ;
variables:
	int TFLAG(TSTEP, VAR, DATE-TIME) ;
		TFLAG:units = "<YYYYDDD,HHMMSS>" ; TFLAG:long_name = "TFLAG           " ;
		TFLAG:var_desc = "Timestep-valid flags" ;
	float O3(TSTEP, LAY, ROW, COL) ;
		O3:long_name = "O3              " ; O3:units = "ppmV            " ; O3:var_desc = "ozone" ;
	:GANTO_VERSION = "seed" ; :EXEC_ID = "seed" ;
	:FTYPE = 1 ; :CDATE = 2026001 ; :CTIME = 0 ; :WDATE = 2026001 ; :WTIME = 0 ;
	:SDATE = 2026001 ; :STIME = 0 ; :TSTEP = 10000 ; :NTHIK = 1 ; :NCOLS = 2 ; :NROWS = 2 ; :NLAYS = 1 ;
	:NVARS = 1 ; :GDTYP = 2 ; :P_ALP = 33. ; :P_BET = 45. ; :P_GAM = -97. ; :XCENT = -97. ; :YCENT = 40. ;
	:XORIG = -24000. ; :YORIG = -18000. ; :XCELL = 12000. ; :YCELL = 12000. ; :VGTYP = 1 ;
	:VGTOP = 10000.f ; :VGLVLS = 1.f, 0.9975f ; :GDNAM = "SEED            " ; :UPNAM = "SEED            " ;
	:VAR-LIST = "O3              " ; :FILEDESC = "seed" ; :HISTORY = "" ;
data:
	TFLAG = 2026001, 0, 2026001, 10000 ;
	O3 = 1, 2, 3, 4, 5, 6, 7, 8 ;
}
CDL
ncgen -k classic -o "$tmp/stepped.nc" "$tmp/stepped.cdl"
three_kinds "$tmp/stepped.nc" stepped

# Plain files: fixed and record variables of several types, and the empty file.
cat >"$tmp/plain.cdl" <<'CDL'
netcdf plain {
dimensions: t = UNLIMITED ; x = 3 ;
variables: byte b(x) ; short s(t, x) ; double d ; d:units = "m" ; :title = "plain" ;
data: b = 1, 2, 3 ; s = 1, 2, 3, 4, 5, 6 ; d = 1 ;
}
CDL
ncgen -k classic -o "$tmp/plain.nc" "$tmp/plain.cdl"
three_kinds "$tmp/plain.nc" plain
printf 'CDF\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' \
    >"$corpus/empty-cdf1.nc"
ncgen -k nc4 -o "$corpus/plain-hdf5.nc" "$tmp/plain.cdl"

# The hostile headers: 13 bytes whose dimension count runs past the end, a negative name length in CDF-5,
# and a string-typed record variable that gives a record size of zero.
printf 'CDF\001\000\000\000\012\000\000\000\012\012' >"$corpus/hostile-thirteen-bytes.nc"
printf 'CDF\005\000\000\000\000\000\000\000\000\000\000\000\012\000\000\000\000\000\000\000\001%b' \
    '\377\377\377\377\377\377\377\377\000\000\000\000\000\000\000\000' >"$corpus/hostile-negative-name.nc"
printf 'CDF\002\000\000\000\002\000\000\000\012\000\000\000\001\000\000\000\001t\000\000\000\000\000\000\000%b' \
    '\000\000\000\000\000\000\000\000\000\000\000\013\000\000\000\001\000\000\000\001v\000\000\000\000\000\000\001\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\014\000\000\000\000\000\000\000\000\000\000\000\000' \
    >"$corpus/hostile-string-record.nc"
shared="$here/../../shared/hostile-netcdf"
if [ -d "$shared" ]; then
    for f in "$shared"/*; do cp "$f" "$corpus/shared-$(basename "$f")"; done
fi

# Dictionaries through the library, then copies of the one with entries whose declaration of one variable
# is changed: "FNAME" of three dimensions, "VNAME" of four and of one, "VTYPE" of three. The values of a
# variable whose size changes are left out.
reshaped() {
    local name="$1" old="$2" new="$3" dim="$4" drop="$5"
    ncdump "$dictionary/dictionary.nc" | awk -v old="$old" -v new="$new" -v dim="$dim" -v drop="$drop" '
        $0 == "dimensions:" && dim != "" { print; print "\t" dim " ;"; next }
        $0 == "\t" old " ;" { print "\t" new " ;"; next }
        drop != "" && $0 ~ ("^ " drop " =") { skipping = 1 }
        skipping { if ($0 ~ /;$/) skipping = 0; next }
        { print }' >"$tmp/$name.cdl"
    ncgen -k classic -o "$dictionary/dictionary-$name.nc" "$tmp/$name.cdl"
}
if [ -x "$build/fuzz/make_dictionary_seeds" ]; then
    LOGFILE=/dev/null "$build/fuzz/make_dictionary_seeds" "$dictionary" >/dev/null
    reshaped fname-three-dims "char FNAME(FINDX3, NAME-POS)" "char FNAME(FINDX3, NAME-POS, EXTRA)" "EXTRA = 3" FNAME
    reshaped vname-four-dims "char VNAME(FINDX3, VINDX, NAME-POS)" "char VNAME(FINDX3, EXTRA, VINDX, NAME-POS)" \
        "EXTRA = 1" ""
    reshaped vname-one-dim "char VNAME(FINDX3, VINDX, NAME-POS)" "char VNAME(FINDX3)" "" VNAME
    reshaped vtype-three-dims "int VTYPE(FINDX3, VINDX)" "int VTYPE(FINDX3, VINDX, EXTRA)" "EXTRA = 1" ""
fi
echo "dictionary seeds: $(ls "$dictionary" | wc -l) files in $dictionary"

# Native binary files through the library, then copies with one 4-byte header integer changed: the
# variable and layer counts, a value size, the file type, the first data type and MXREC.
if [ -x "$build/fuzz/make_binary_seeds" ]; then
    LOGFILE=/dev/null "$build/fuzz/make_binary_seeds" "$binary" >/dev/null
    seed="$binary/grid-stepped.bin"
    for change in "80 3000" "72 0" "24 8" "52 5" "1980 3" "0 -1"; do
        set -- $change
        out="$binary/changed-at-$1.bin"
        cp "$seed" "$out"
        printf "$(printf '\\%03o\\%03o\\%03o\\%03o' $(( $2 & 255 )) $(( ($2 >> 8) & 255 )) \
            $(( ($2 >> 16) & 255 )) $(( ($2 >> 24) & 255 )))" |
            dd of="$out" bs=1 seek="$1" conv=notrunc status=none
    done
    head -c 19900 "$seed" >"$binary/cut-in-the-names.bin"
fi
# netCDF files through the library, each after the calls of rdvars and wrvars.
if [ -x "$build/fuzz/make_netcdf_seeds" ]; then
    LOGFILE=/dev/null "$build/fuzz/make_netcdf_seeds" "$vars" >/dev/null
fi
echo "seed corpus: $(ls "$corpus" | wc -l) files in $corpus, $(ls "$binary" | wc -l) in $binary, $(ls "$vars" | wc -l) in $vars"
