// Attributes of a netCDF file read and written by name. Reading and writing are each one worker with a
// text entry and a numeric one, which share every check. The attribute's type and length are asked first,
// and nothing is copied past the caller's text or capacity.
#include "ganto/attributes.hpp"

#include <netcdf.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "backends/storage.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "records/copy3.hpp"

namespace ganto {

namespace {

// ZUINT8 passes this check and is refused later, inside the read or write worker, with its own
// message about INTEGER*8 attributes.
bool numeric_code(int type) { return type == ZUINT || type == ZUREAL || type == ZUDBLE || type == ZUINT8; }

bool is_netcdf(const FileEntry& e) { return storage_kind(e) == StorageKind::netcdf; }

// The 16-character copy of a name, as messages show it.
std::string name16(std::string_view s) { return std::string(Text<NAMELEN3>(s).view()); }

// The netCDF variable id of the variable (NC_GLOBAL for "ALL"); false when the file has no such variable.
bool variable_id(const FileEntry& e, std::string_view vname, int& varid) {
    // The name is cut or padded to 16 characters before it is compared, so a longer name is
    // matched on its first 16 characters.
    const Text<NAMELEN3> v(vname);
    if (v == ALLVAR3) {
        varid = NC_GLOBAL;
        return true;
    }
    // index1 gives a 1-based position among the file's first bounded_nvars(e.NVARS) names, or 0
    // when the name is absent; k - 1 then picks the matching netCDF id from VARID.
    const int k = index1(v.view(), bounded_nvars(e.NVARS), e.VLIST3D);
    if (k == 0) return false;
    varid = e.VARID[static_cast<std::size_t>(k - 1)];
    return true;
}

// Values move between netCDF and the caller's array through a buffer of their type, since the caller's
// array need not be aligned for it.
template <class T, class Get>
int get_values(std::size_t n, void* values, const Get& get) {
    // The buffer holds at least one element, so data() gives netCDF a real pointer even for a
    // zero-length attribute. Values reach the caller only on success: for 3 ints, 12 bytes are
    // copied.
    std::vector<T> buf(std::max<std::size_t>(n, 1));
    const int st = get(buf.data());
    if (st == NC_NOERR && n > 0) std::memcpy(values, buf.data(), n * sizeof(T));
    return st;
}
template <class T, class Put>
int put_values(std::size_t n, const void* values, const Put& put) {
    // As in get_values: with n of 0 nothing is copied and netCDF gets a one-element zeroed buffer.
    std::vector<T> buf(std::max<std::size_t>(n, 1));
    if (n > 0) std::memcpy(buf.data(), values, n * sizeof(T));
    return put(buf.data());
}

// What a read fills: the caller's text, or its numeric values.
struct ReadTarget {
    // Only a text read uses this field; numeric reads use capacity, size and values.
    std::span<char> text{};
    int capacity = 0;
    int* size = nullptr;
    void* values = nullptr;
};

// The checks run in a fixed order: file name, storage kind, name length, variable, MPI file type,
// then the attribute's type and length. The first one that fails stops the read before any value
// reaches the caller.
bool read_attribute(std::string_view caller, std::string_view fname, std::string_view vname, std::string_view aname,
                    int type, const ReadTarget& out) {
    const std::string where = " for file " + quoted(fname) + " and vble " + quoted(vname);
    auto failed = [&] {
        zuwarn(caller, 0, 0, "Error reading attribute " + quoted(aname) + where);
        return false;
    };

    const int fid = name2fid(fname);
    bool bad = fid < 1;
    if (!bad) {
        const std::size_t vlen = len_trim(vname);
        // A file that is not netCDF skips the name-length check, so only one of the two messages
        // appears.
        if (!is_netcdf(entry(fid))) {
            zumesg("File:  \"" + name16(fname) + "\" is NOT A NetCDF file.");
            bad = true;
        } else if (vlen > static_cast<std::size_t>(NAMELEN3)) {
            zumesg("Max vble name length 16; actual:" + fmt_int(static_cast<int64_t>(vlen), 10));
            bad = true;
        }
    }
    if (bad) {
        zuwarn(caller, 0, 0, "Invalid variable or file name arguments");
        return false;
    }

    const FileEntry& e = entry(fid);
    int varid = NC_GLOBAL;
    if (!variable_id(e, vname, varid)) {
        zumesg("Variable \"" + name16(vname) + "\" not in file \"" + name16(fname) + "\"");
        zumesg("Invalid variable or file name arguments");
        return false;
    }
    // The message names RDATT3 for both the text and the numeric entry.
    if (e.FTYPE == MPIGRID3) {
        zuwarn("RDATT3", 0, 0, "PnetCDF/MPI not supported in this build.");
        return failed();
    }

    const std::string att(trim_blanks(aname));
    nc_type atype = NC_NAT;
    std::size_t len = 0;
    // The type and length are asked before anything is copied, so the checks below can refuse an
    // attribute that would overrun the caller's text or capacity.
    if (nc_inq_att(e.NCID, varid, att.c_str(), &atype, &len) != NC_NOERR) {
        zuwarn(caller, 0, 0, "Error inquiring type&size for attribute " + quoted(aname) + where);
        return failed();
    }
    // No conversion is made: a float attribute asked for as double fails here.
    if (atype != type) {
        zuwarn(caller, 0, 0, "Bad type for attribute " + quoted(aname) + where);
        return failed();
    }

    if (type == NC_CHAR) {
        // A text field of 16 characters refuses a 20-character attribute. A shorter attribute is
        // handed to put_text, which fits it to the field.
        if (len > out.text.size()) {
            zuwarn(caller, 0, 0, "Bad size for CHAR attribute " + quoted(aname) + where);
            return failed();
        }
        std::string s(len, ' ');
        // A zero-length attribute makes no netCDF call and passes an empty text to put_text.
        if (len > 0 && nc_get_att_text(e.NCID, varid, att.c_str(), s.data()) != NC_NOERR) return failed();
        put_text(out.text, s);
        return true;
    }

    *out.size = static_cast<int>(std::min<std::size_t>(len, std::numeric_limits<int>::max()));
    // The size is stored before this check, so a refused caller still learns the count it needs:
    // with capacity 4 and 6 values, size becomes 6 and the read fails. A negative capacity counts
    // as 0.
    if (len > static_cast<std::size_t>(std::max(out.capacity, 0))) {
        zuwarn(caller, 0, 0, "Bad size for nonCHAR attribute " + quoted(aname) + where);
        return failed();
    }
    if (type == ZUINT8) {
        zumesg("NetCDF INTEGER*8 attributes not supported");
        return failed();
    }
    int st = NC_NOERR;
    // The last branch serves ZUDBLE, since rdatt3 lets only the four numeric codes through and
    // ZUINT8 has already left.
    if (type == ZUINT) {
        st = get_values<int>(len, out.values, [&](int* v) { return nc_get_att_int(e.NCID, varid, att.c_str(), v); });
    } else if (type == ZUREAL) {
        st = get_values<float>(len, out.values,
                               [&](float* v) { return nc_get_att_float(e.NCID, varid, att.c_str(), v); });
    } else {
        st = get_values<double>(len, out.values,
                                [&](double* v) { return nc_get_att_double(e.NCID, varid, att.c_str(), v); });
    }
    // On a failed netCDF call the caller's values are left as they were, since get_values copies
    // only on success.
    if (st != NC_NOERR) return failed();
    return true;
}

// What a write puts: a text, or count numeric values.
struct WriteSource {
    std::string_view text{};
    // Only numeric writes use count and values; a text write uses text alone.
    int count = 0;
    const void* values = nullptr;
};

bool write_attribute(std::string_view fname, std::string_view vname, std::string_view aname, int type,
                     const WriteSource& in) {
    constexpr std::string_view CALLER = "WRATT3";
    const std::string fname_t(trim_blanks(fname));
    const std::string vname_t(trim_blanks(vname));
    const std::string att(trim_blanks(aname));
    auto failed = [&] {
        zuwarn(CALLER, 0, 0,
               "Error writing attribute \"" + att + "\" for file \"" + fname_t + "\" and vble \"" + vname_t + "\"");
        return false;
    };

    const int fid = name2fid(fname);
    bool bad = fid < 1;
    // Unlike the read, several checks can each print a message. A read-only netCDF file and a name
    // that is too long are both reported.
    if (!bad) {
        const FileEntry& e = entry(fid);
        const std::size_t vlen = len_trim(vname);
        if (e.READONLY) {
            zumesg("File:  \"" + name16(fname) + "\" is READ-ONLY.");
            bad = true;
        }
        if (!is_netcdf(e)) {
            zumesg("File:  \"" + name16(fname) + "\" is NOT A NetCDF file.");
            bad = true;
        } else if (vlen > static_cast<std::size_t>(NAMELEN3)) {
            zumesg("File " + quoted(fname) + " Variable " + quoted(vname));
            zumesg("Max vble name length 16; actual:" + fmt_int(static_cast<int64_t>(vlen), 10));
            bad = true;
        }
    }
    int varid = NC_GLOBAL;
    // The variable is looked up whenever the file is open, even after another check failed, so its
    // message joins the others.
    if (fid >= 1 && !variable_id(entry(fid), vname, varid)) {
        zumesg("Variable \"" + std::string(trim_blanks(name16(vname))) + "\" not in file \"" + fname_t + "\"");
        bad = true;
    }
    if (bad) {
        zumesg("Invalid variable or file name arguments");
        return failed();
    }

    // This refuses a file that a running COPY3 correction holds. change_refused prints its own
    // warning, so the generic error is not added.
    if (change_refused(fid, CALLER)) return false;
    const FileEntry& e = entry(fid);
    if (e.FTYPE == MPIGRID3) {
        zumesg("WRATT3 error:  PnetCDF not active.");
        return false;
    }
    // netCDF adds or changes attributes only in define mode. Every path after a successful redef
    // reaches nc_enddef below.
    int st = nc_redef(e.NCID);
    if (st != NC_NOERR) {
        zuwarn(CALLER, 0, 0, "Error" + fmt_int(st, 10) + "  putting file \"" + fname_t + "\" into define mode");
        return failed();
    }

    bool put = true;
    if (type == NC_CHAR) {
        // The text is stored with its given length, trailing blanks included.
        put = nc_put_att_text(e.NCID, varid, att.c_str(), in.text.size(), in.text.data()) == NC_NOERR;
    } else if (type == ZUINT8) {
        zumesg("WRATT3: netCDF does not support INTEGER*8 attributes");
        put = false;
    } else if (in.count < 0 || (in.count > 0 && in.values == nullptr)) {
        put = false;  // nothing to put: netCDF would read from nowhere
    } else {
        // count 3 of ZUREAL copies 12 bytes into a float buffer, which nc_put_att_float stores as
        // NC_FLOAT.
        const auto n = static_cast<std::size_t>(in.count);
        if (type == ZUINT) {
            st = put_values<int>(
                n, in.values, [&](const int* v) { return nc_put_att_int(e.NCID, varid, att.c_str(), NC_INT, n, v); });
        } else if (type == ZUREAL) {
            st = put_values<float>(n, in.values, [&](const float* v) {
                return nc_put_att_float(e.NCID, varid, att.c_str(), NC_FLOAT, n, v);
            });
        } else {
            st = put_values<double>(n, in.values, [&](const double* v) {
                return nc_put_att_double(e.NCID, varid, att.c_str(), NC_DOUBLE, n, v);
            });
        }
        put = st == NC_NOERR;
    }
    if (!put) {
        zuwarn(CALLER, 0, 0,
               "Error creating attribute \"" + att + "\" for PnetCDF file \"" + fname_t + "\" and vble \"" + vname_t +
                   "\"");
    }
    // Define mode is left whether the put succeeded or not.
    st = nc_enddef(e.NCID);
    // An enddef failure fails the call even when the put succeeded.
    if (st != NC_NOERR) {
        zuwarn(CALLER, 0, 0, "Error" + fmt_int(st, 10) + "  putting file \"" + fname_t + "\" back into data mode");
        return failed();
    }
    // A failed put is reported twice: once by the creation warning and once by the generic one.
    return put ? true : failed();
}

}  // namespace

bool rdattc(std::string_view fname, std::string_view vname, std::string_view aname, std::span<char> value) {
    // Text reads carry no capacity or size; the field's own length bounds the copy.
    return read_attribute("RDATT3C", fname, vname, aname, NC_CHAR, ReadTarget{.text = value});
}

bool rdatt3(std::string_view fname, std::string_view vname, std::string_view aname, int type, int capacity, int& size,
            void* values) {
    // An unsupported code is refused before the file is looked at.
    if (!numeric_code(type)) {
        zuwarn("RDATT3", 0, 0, "RDATT3:  Attribute " + quoted(aname) + " has unsupported type" + fmt_int(type, 10));
        return false;
    }
    return read_attribute("RDATT3", fname, vname, aname, type,
                          ReadTarget{.capacity = capacity, .size = &size, .values = values});
}

bool wrattc(std::string_view fname, std::string_view vname, std::string_view aname, std::string_view value) {
    // The value goes to the worker untrimmed, so its trailing blanks are stored.
    return write_attribute(fname, vname, aname, NC_CHAR, WriteSource{.text = value});
}

bool wratt3(std::string_view fname, std::string_view vname, std::string_view aname, int type, int count,
            const void* values) {
    if (!numeric_code(type)) {
        zuwarn("WRATT3", 0, 0, "WRATT3:  Attribute " + quoted(aname) + " has unsupported type" + fmt_int(type, 10));
        return false;
    }
    return write_attribute(fname, vname, aname, type, WriteSource{.count = count, .values = values});
}

}  // namespace ganto
