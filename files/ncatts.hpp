// Safe reads of netCDF attributes: the type and length are asked first, and nothing is written past the
// caller's field. Every routine answers a netCDF status: netCDF's own, or the one its read into the field
// would answer (NC_ECHAR for text read as a number or a number as text, NC_ERANGE for a value beyond
// the field's type); or REFUSED_BY_LIBRARY where netCDF would answer nothing, but the field cannot hold
// what the file has (more values than the field, a fraction or NaN for an integer).
#pragma once

#include <netcdf.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace ganto {

// A text attribute into a fixed field: cut at the field's length, or padded with blanks. NC_ECHAR when the
// attribute is not text.
int att_get_text(int ncid, int varid, const char* name, std::span<char> field);

// A numeric attribute of exactly one value, converted by netCDF (NC_ERANGE when it does not fit).
// NC_ECHAR for a text attribute, REFUSED_BY_LIBRARY for a length other than 1.
// An integer is a whole number within 32 bits, also when it is stored as a float or a double (1.0 is 1):
// a value beyond 32 bits (3.0E9) is NC_ERANGE, a fraction or NaN (1.7) REFUSED_BY_LIBRARY, and value is
// left as it was.
int att_get_int(int ncid, int varid, const char* name, int32_t& value);
int att_get_float(int ncid, int varid, const char* name, float& value);
int att_get_double(int ncid, int varid, const char* name, double& value);

// A numeric attribute of at most values.size() values; count receives its length. REFUSED_BY_LIBRARY
// when it is longer than the field (nothing is read then), NC_ECHAR for text.
int att_get_floats(int ncid, int varid, const char* name, std::span<float> values, std::size_t& count);

}  // namespace ganto
