#include "ganto/ncatts.hpp"

#include <algorithm>
#include <string>

#include "ganto/text.hpp"

namespace ganto {

namespace {

// Type and length of a numeric attribute, with the checks every reader shares.
int numeric_att(int ncid, int varid, const char* name, std::size_t& len) {
    nc_type type = NC_NAT;
    int st = nc_inq_att(ncid, varid, name, &type, &len);
    if (st != NC_NOERR) return st;
    if (type == NC_CHAR || type == NC_STRING) return NC_ECHAR;
    return NC_NOERR;
}

template <class T, class Get>
int get_one(int ncid, int varid, const char* name, T& value, Get get) {
    std::size_t len = 0;
    int st = numeric_att(ncid, varid, name, len);
    if (st != NC_NOERR) return st;
    if (len != 1) return NC_EINVAL;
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
    std::string text(len, ' ');
    if (len > 0) {
        st = nc_get_att_text(ncid, varid, name, text.data());
        if (st != NC_NOERR) return st;
    }
    put_text(field, text);
    return NC_NOERR;
}

int att_get_int(int ncid, int varid, const char* name, int32_t& value) {
    return get_one(ncid, varid, name, value, [](int n, int v, const char* a, int32_t* p) {
        return nc_get_att_int(n, v, a, p);
    });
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
    if (len > values.size()) return NC_EINVAL;
    if (len > 0) {
        st = nc_get_att_float(ncid, varid, name, values.data());
        if (st != NC_NOERR) return st;
    }
    count = len;
    return NC_NOERR;
}

}  // namespace ganto
