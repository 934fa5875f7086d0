// The input and output grids of matrix files, as 13 global attributes each ("GDNAM_IN" ... "NROWS_IN",
// "GDNAM_OUT" ... "NROWS_OUT"), written, read back and checked; and the pair the module keeps.
#include <string>

#include "backends/storage.hpp"
#include "ganto/attributes.hpp"
#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "metadata/conventions.hpp"

namespace ganto {

namespace {

// The stored pair: index 0 the input grid, 1 the output grid.
MatrixGrid stored[2];

// The fields in the order of the attributes, each with its type.
struct IntField {
    const char* name;
    int32_t MatrixGrid::*field;
};
struct DoubleField {
    const char* name;
    double MatrixGrid::*field;
};
constexpr DoubleField DOUBLES[] = {
    {"P_ALP", &MatrixGrid::P_ALP}, {"P_BET", &MatrixGrid::P_BET}, {"P_GAM", &MatrixGrid::P_GAM},
    {"XCENT", &MatrixGrid::XCENT}, {"YCENT", &MatrixGrid::YCENT}, {"XORIG", &MatrixGrid::XORIG},
    {"YORIG", &MatrixGrid::YORIG}, {"XCELL", &MatrixGrid::XCELL}, {"YCELL", &MatrixGrid::YCELL}};
constexpr IntField GDTYP_FIELD = {"GDTYP", &MatrixGrid::GDTYP};
constexpr IntField COUNTS[] = {{"NCOLS", &MatrixGrid::NCOLS}, {"NROWS", &MatrixGrid::NROWS}};

bool known_mode(int mode) { return mode == 1 || mode == 2; }

// The attribute name of a field in a mode: "GDNAM_IN", "GDNAM_OUT".
std::string att_name(const char* field, int mode) { return std::string(field) + (mode == 1 ? "_IN" : "_OUT"); }

// The slot of the open netCDF file of the logical name, or 0 after a warning under the tag.
int netcdf_slot(std::string_view lname, const std::string& tag) {
    const int fid = name2fid(lname);
    if (fid <= 0) {
        zuwarn(tag, 0, 0, not_yet_open(lname));
        return 0;
    }
    if (storage_kind(entry(fid)) != StorageKind::netcdf) {
        zuwarn(tag, 0, 0, not_netcdf(lname));
        return 0;
    }
    return fid;
}

}  // namespace

bool setmtxatt1(std::string_view lname, int mode, const MatrixGrid& grid) {
    const std::string tag = modatts_tag("SETMTXATT");
    if (!known_mode(mode)) {
        zuwarn(tag, 0, 0, "Unrecognized IMODE =" + fmt_int(mode, 10));
        return false;
    }
    if (netcdf_slot(lname, tag) == 0) return false;

    // Every attribute is tried, whatever the earlier ones gave.
    bool ok = true;
    auto written = [&](bool put, const std::string& att, bool warn) {
        if (put) return;
        const std::string msg = "Could not write attribute \"" + att + "\" to " + std::string(lname);
        zumesg(msg);
        if (warn) zuwarn(tag, 0, 0, msg);
        ok = false;
    };
    auto write_int = [&](const IntField& f, bool warn) {
        const std::string att = att_name(f.name, mode);
        written(wratt3(lname, ALLVAR3, att, ZUINT, 1, &(grid.*f.field)), att, warn);
    };
    const std::string gdnam = att_name("GDNAM", mode);
    written(wrattc(lname, ALLVAR3, gdnam, grid.GDNAM.view()), gdnam, false);
    write_int(GDTYP_FIELD, true);
    for (const DoubleField& f : DOUBLES) {
        const std::string att = att_name(f.name, mode);
        written(wratt3(lname, ALLVAR3, att, ZUDBLE, 1, &(grid.*f.field)), att, false);
    }
    for (const IntField& f : COUNTS) write_int(f, false);
    if (!ok) return false;

    stored[mode - 1] = grid;
    metadata_switches_state().matxmeta = stored[0].NCOLS > 0 && stored[1].NCOLS > 0;
    return true;
}

bool setmtxatt2(std::string_view lname, const MatrixGrid& in, const MatrixGrid& out) {
    // The output grid is written even when the input grid failed. Copies: the writes replace the store.
    const MatrixGrid o = out;
    const bool a = setmtxatt1(lname, 1, in);
    const bool b = setmtxatt1(lname, 2, o);
    return a && b;
}

bool setmtxatt3(std::string_view lname) {
    const MatrixGrid in = stored[0], out = stored[1];
    return setmtxatt2(lname, in, out);
}

bool getmtxatt1(std::string_view lname, int mode, MatrixGrid& grid) {
    const std::string tag = modatts_tag("GETMTXATT1");
    const int fid = netcdf_slot(lname, tag);
    if (fid == 0) return false;
    if (!known_mode(mode)) {
        zumesg("Unrecognized mode" + fmt_int(mode, 9));
        return false;
    }
    const std::string file(entry(fid).LNAME.view());

    // Every attribute is tried; a field whose read failed keeps what it held.
    bool ok = true;
    auto read = [&](bool got, const std::string& att) {
        if (got) return;
        zumesg("Could not read attribute \"" + att + "\" from " + std::string(lname));
        ok = false;
    };
    auto read_int = [&](const IntField& f) {
        const std::string att = att_name(f.name, mode);
        int size = 0;
        read(rdatt3(file, ALLVAR3, att, ZUINT, 1, size, &(grid.*f.field)), att);
    };
    const std::string gdnam = att_name("GDNAM", mode);
    read(rdattc(file, ALLVAR3, gdnam, grid.GDNAM.c), gdnam);
    read_int(GDTYP_FIELD);
    for (const DoubleField& f : DOUBLES) {
        const std::string att = att_name(f.name, mode);
        int size = 0;
        read(rdatt3(file, ALLVAR3, att, ZUDBLE, 1, size, &(grid.*f.field)), att);
    }
    for (const IntField& f : COUNTS) read_int(f);
    return ok;
}

bool getmtxatt2(std::string_view lname, MatrixGrid& in, MatrixGrid& out) {
    const bool a = getmtxatt1(lname, 1, in);
    const bool b = getmtxatt1(lname, 2, out);
    return a && b;
}

bool chkmtxatt1(std::string_view lname, int mode, const MatrixGrid& expected) {
    const std::string tag = modatts_tag("CHKMTXATT");
    if (!known_mode(mode)) {
        zuwarn(tag, 0, 0, "Unrecognized IMODE =" + fmt_int(mode, 10));
        return false;
    }
    MatrixGrid file;
    if (!getmtxatt1(lname, mode, file)) {
        zuwarn(tag, 0, 0, "Could not get attributes for checking");
        return false;
    }
    // Every field is compared, and each mismatch logged.
    bool ok = true;
    auto compare = [&](bool same, const char* field) {
        if (same) return;
        zumsg2(std::string(field) + " mismatch, file " + std::string(lname));
        ok = false;
    };
    compare(file.GDNAM == expected.GDNAM, "GDNAM");
    compare(file.GDTYP == expected.GDTYP, "GDTYP");
    for (const IntField& f : COUNTS) compare(file.*f.field == expected.*f.field, f.name);
    for (const DoubleField& f : DOUBLES) compare(!dblerr(file.*f.field, expected.*f.field), f.name);
    return ok;
}

bool chkmtxatt2(std::string_view lname, const MatrixGrid& in, const MatrixGrid& out) {
    const bool a = chkmtxatt1(lname, 1, in);
    const bool b = chkmtxatt1(lname, 2, out);
    return a && b;
}

bool chkmtxatt3(std::string_view lname) { return chkmtxatt2(lname, stored[0], stored[1]); }

void initmtxatt(const MatrixGrid& in, const MatrixGrid& out) {
    stored[0] = in;
    stored[1] = out;
    metadata_switches_state().matxmeta = true;
}

void endmtxatt() { metadata_switches_state().matxmeta = false; }

const MatrixGrid& stored_matrix_grid(int mode) { return stored[mode == 2 ? 1 : 0]; }

}  // namespace ganto
