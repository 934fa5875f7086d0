// The model-run record as global attributes of a netCDF file: writing, reading back, and the test for it.
#include <netcdf.h>

#include <string>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "files/ncatts.hpp"
#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/parms3.hpp"
#include "ganto/runrecord.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "metadata/conventions.hpp"
#include "records/copy3.hpp"

namespace ganto {

namespace {

std::string lname_of(const FileEntry& e) { return quoted_trimmed(e.LNAME.view()); }

// The slot holds an open netCDF dataset; otherwise the refusal of the workers is logged: the routine's line of
// file_index for a slot outside the table or free, the line of another storage kind for the rest.
bool netcdf_slot(int fid, std::string_view routine) {
    if (!file_index(fid, FileIndexNeed::holds_file, routine)) return false;
    const FileEntry& e = entry(fid);
    if (storage_kind(e) != StorageKind::netcdf) {
        zumesg("Operation not supported:  file  " + lname_of(e) + " not [P]netCDF");
        return false;
    }
    return true;
}

// The slot of an open netCDF file named by the caller, or 0 after the warning.
int named_netcdf_slot(std::string_view lname, std::string_view word) {
    const int fid = name2fid(lname);
    if (fid <= 0) {
        zuwarn(modatts_tag(word), 0, 0, not_yet_open(lname));
        return 0;
    }
    if (storage_kind(entry(fid)) != StorageKind::netcdf) {
        zuwarn(modatts_tag(word), 0, 0, not_netcdf(lname));
        return 0;
    }
    return fid;
}

bool plov_active(std::string_view word) {
    if (metadata_switches_state().plovmeta) return true;
    zuwarn(modatts_tag(word), 0, 0, "Error:  PLOV metadata not active");
    return false;
}

int put_field(int ncid, const PlovField& f, const PlovRecord& rec) {
    const std::string name(f.name);
    switch (f.kind) {
        case PlovKind::text: {
            const std::string_view v = trim_blanks(f.text_in(rec));
            return nc_put_att_text(ncid, NC_GLOBAL, name.c_str(), v.size(), v.data());
        }
        case PlovKind::real: {
            const float v = f.real_in(rec);
            return nc_put_att_float(ncid, NC_GLOBAL, name.c_str(), NC_FLOAT, 1, &v);
        }
        case PlovKind::version:
        case PlovKind::integer:
        case PlovKind::flag: {
            const int32_t v = f.int_in(rec);
            return nc_put_att_int(ncid, NC_GLOBAL, name.c_str(), NC_INT, 1, &v);
        }
    }
    return NC_EINVAL;
}

// Reads one attribute into its field, never past the field: a text is cut to the field's width, a number
// must be a single value.
int get_field(int ncid, const PlovField& f, PlovRecord& rec) {
    const std::string name(f.name);
    switch (f.kind) {
        case PlovKind::text: {
            const std::span<char> field = f.text_in(rec);
            put_text(field, "");
            return att_get_text(ncid, NC_GLOBAL, name.c_str(), field);
        }
        case PlovKind::real: return att_get_float(ncid, NC_GLOBAL, name.c_str(), f.real_in(rec));
        case PlovKind::version:
        case PlovKind::integer:
        case PlovKind::flag: return att_get_int(ncid, NC_GLOBAL, name.c_str(), f.int_in(rec));
    }
    return NC_EINVAL;
}

}  // namespace

bool setplov2(int fid, const PlovRecord& rec) {
    if (!netcdf_slot(fid, "SETPLOV2") || change_refused(fid, "SETPLOV2")) return false;
    const FileEntry& e = entry(fid);
    if (e.FTYPE == MPIGRID3) return pn_setplov(fid, rec);

    const std::string lname = lname_of(e);
    if (nc_redef(e.NCID) != NC_NOERR) {
        zumesg("Error putting file " + lname + " into define mode.");
        return false;
    }
    bool eflag = false;
    for (const PlovField* f : plov_attribute_order()) {
        const int st = put_field(e.NCID, *f, rec);
        if (st != NC_NOERR) {
            zumesg("Error putting attribute \"" + std::string(f->name) + "\" to " + lname +
                   " STATUS=" + fmt_int(st, 10));
            eflag = true;
        }
    }
    if (eflag) zumesg("Errors putting PLOV metadata to file " + lname);
    // Define mode is left also after a failed attribute: a file left in it refuses every later record
    // read and write.
    if (nc_enddef(e.NCID) != NC_NOERR) {
        zumesg("Error putting file " + lname + " into data mode.");
        return false;
    }
    return !eflag;
}

bool setplov1(int fid) {
    if (!file_index(fid, FileIndexNeed::holds_file, "SETPLOV1") || !plov_active("SETPLOV1")) return false;
    return setplov2(fid, plov_mdata());
}

bool setplovt(std::string_view lname, const PlovRecord& rec) {
    const int fid = named_netcdf_slot(lname, "SETPLOVT");
    return fid > 0 && setplov2(fid, rec);
}

bool setplovc(std::string_view lname) {
    if (!plov_active("SETPLOV")) return false;
    return setplovt(lname, plov_mdata());
}

bool getplov1(int fid, PlovRecord& rec) {
    if (!netcdf_slot(fid, "GETPLOV1")) return false;
    const FileEntry& e = entry(fid);
    if (e.FTYPE == MPIGRID3) return pn_getplov(fid, rec);

    bool eflag = false;
    for (const PlovField* f : plov_attribute_order()) {
        if (get_field(e.NCID, *f, rec) != NC_NOERR) {
            zumesg("Error getting attribute \"" + std::string(f->name) + "\" from " + lname_of(e));
            eflag = true;
        }
    }
    plov_switch_after(rec, !eflag);
    return !eflag;
}

bool getplovt(std::string_view lname, PlovRecord& rec) {
    const int fid = named_netcdf_slot(lname, "GETPLOV");
    if (fid <= 0) return false;
    if (entry(fid).FTYPE == MPIGRID3) return pn_getplov(fid, rec);
    return getplov1(fid, rec);
}

bool getplovf(std::string_view lname) {
    if (!getplovt(lname, plov_mdata())) return false;
    metadata_switches_state().plovmeta = true;
    return true;
}

bool isplov(std::string_view lname) {
    const int fid = named_netcdf_slot(lname, "ISPLOV");
    if (fid <= 0) return false;
    int attid = 0;
    return nc_inq_attid(entry(fid).NCID, NC_GLOBAL, "PLOVVERS", &attid) == NC_NOERR;
}

bool pn_setplov(int fid, const PlovRecord&) {
    if (!file_index(fid, FileIndexNeed::holds_file, "PN_SETPLOV")) return false;
    zuwarn(modatts_tag("PN_SETPLOV"), 0, 0, "Error:  PnetCDF Mode not active.");
    return false;
}

bool pn_getplov(int fid, PlovRecord&) {
    if (!file_index(fid, FileIndexNeed::holds_file, "PN_GETPLOV")) return false;
    zuwarn(modatts_tag("PN_GETPLOV"), 0, 0, "Error:  PnetCDF Mode not active.");
    return false;
}

void endplov() { metadata_switches_state().plovmeta = false; }

}  // namespace ganto
