/*
 * Reads netCDF attributes into a caller's fields after asking each attribute's type and length
 * with nc_inq_att. That way text read as a number, a wrong length or a field too short is refused
 * before any value is fetched. The numeric readers share one check of type and length, and the
 * single float and double reads share one fetch template. The integer reader has a path of its own
 * for values stored as floating point.
 */
#include "files/ncatts.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "ganto/services.hpp"
#include "ganto/text.hpp"

namespace ganto {

namespace {

// Type and length of a numeric attribute, with the checks every reader shares.
int numeric_att(int ncid, int varid, const char* name, std::size_t& len) {
    // Both kinds of netCDF text answer NC_ECHAR. Any other type passes whatever its length, and
    // that length is handed back through len.
    nc_type type = NC_NAT;
    int st = nc_inq_att(ncid, varid, name, &type, &len);
    if (st != NC_NOERR) return st;
    if (type == NC_CHAR || type == NC_STRING) return NC_ECHAR;
    return NC_NOERR;
}

// An attribute whose length is not 1 is refused before any fetch. The value is fetched into a
// local, so the caller's value changes only when netCDF answers NC_NOERR.
template <class T, class Get>
int get_one(int ncid, int varid, const char* name, T& value, Get get) {
    std::size_t len = 0;
    int st = numeric_att(ncid, varid, name, len);
    if (st != NC_NOERR) return st;
    if (len != 1) return REFUSED_BY_LIBRARY;
    T v{};
    st = get(ncid, varid, name, &v);
    if (st == NC_NOERR) value = v;
    return st;
}

}  // namespace

int att_get_text(int ncid, int varid, const char* name, std::span<char> field) {
    nc_type type = NC_NAT;
    std::size_t len = 0;
    int st = nc_inq_att(ncid, varid, name, &type, &len);
    if (st != NC_NOERR) return st;
    if (type != NC_CHAR) return NC_ECHAR;
    // The buffer is sized by the attribute's own length, so the read cannot overrun it. A
    // zero-length attribute skips the read, and put_text receives an empty text.
    std::string text(len, ' ');
    if (len > 0) {
        st = nc_get_att_text(ncid, varid, name, text.data());
        if (st != NC_NOERR) return st;
    }
    put_text(field, text);
    return NC_NOERR;
}

int att_get_int(int ncid, int varid, const char* name, int32_t& value) {
    nc_type type = NC_NAT;
    std::size_t len = 0;
    int st = nc_inq_att(ncid, varid, name, &type, &len);
    if (st != NC_NOERR) return st;
    if (type == NC_CHAR || type == NC_STRING) return NC_ECHAR;
    if (len != 1) return REFUSED_BY_LIBRARY;
    // netCDF would cut a floating value to its whole part (FTYPE 1.7 read as 1): only whole numbers of 32
    // bits are counts and codes. A value beyond 32 bits is what netCDF itself refuses as out of range.
    if (type == NC_FLOAT || type == NC_DOUBLE) {
        double v = 0;
        if ((st = nc_get_att_double(ncid, varid, name, &v)) != NC_NOERR) return st;
        // The range test comes before the whole-number test: 3.0E9 answers NC_ERANGE, and 1.7
        // answers REFUSED_BY_LIBRARY. NaN fails both comparisons and is caught by the isnan test.
        if (v < INT32_MIN || v > INT32_MAX) return NC_ERANGE;
        if (std::isnan(v) || std::trunc(v) != v) return REFUSED_BY_LIBRARY;
        value = static_cast<int32_t>(v);
        return NC_NOERR;
    }
    // Every integer type is fetched as long long, so a 64-bit value reaches the 32-bit range check
    // here. On any refusal the value is left unchanged.
    long long v = 0;
    if ((st = nc_get_att_longlong(ncid, varid, name, &v)) != NC_NOERR) return st;
    if (v < INT32_MIN || v > INT32_MAX) return NC_ERANGE;
    value = static_cast<int32_t>(v);
    return NC_NOERR;
}

int att_get_float(int ncid, int varid, const char* name, float& value) {
    return get_one(ncid, varid, name, value, nc_get_att_float);
}

int att_get_double(int ncid, int varid, const char* name, double& value) {
    return get_one(ncid, varid, name, value, nc_get_att_double);
}

int att_get_floats(int ncid, int varid, const char* name, std::span<float> values, std::size_t& count) {
    std::size_t len = 0;
    int st = numeric_att(ncid, varid, name, len);
    if (st != NC_NOERR) return st;
    // A longer attribute is refused before the fetch, because nc_get_att_float writes all of its
    // values into the span. count is set only on success; for a zero-length attribute it becomes 0
    // without a read.
    if (len > values.size()) return REFUSED_BY_LIBRARY;
    if (len > 0) {
        st = nc_get_att_float(ncid, varid, name, values.data());
        if (st != NC_NOERR) return st;
    }
    count = len;
    return NC_NOERR;
}

}  // namespace ganto
