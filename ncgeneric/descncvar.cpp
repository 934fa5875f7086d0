// The listing of a netCDF file's variables: names, units, types, ranks and dimension lengths.
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "ganto/ncgeneric.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "ncgeneric/common.hpp"

namespace ganto {

namespace {

using ncgeneric::log_failure;
using ncgeneric::log_line;
using ncgeneric::MAX_RANK;
using ncgeneric::variable_line;

// The entries of one variable in the caller's lists.
struct Entry {
    std::span<char> name;
    std::span<char> units;
    int32_t& type;
    int32_t& rank;
    std::span<int32_t> dims;  // its seven slots
};

// The "units" text of the variable into its entry: the characters as stored, cut or padded to the field,
// 16 question marks when there is no such attribute. The text is read whole into a buffer of its own
// length, so that a text longer than the field never reaches past it. False after a failure's line.
bool describe_units(int ncid, int varid, const Entry& e, std::string_view fname) {
    const std::string_view vname = trim_blanks(std::string_view(e.name.data(), e.name.size()));
    nc_type type = NC_NAT;
    std::size_t length = 0;
    int status = nc_inq_att(ncid, varid, "units", &type, &length);
    if (status == NC_ENOTATT) {
        put_text(e.units, MISSNAME3);
        return true;
    }
    if (status != NC_NOERR) {
        log_failure(variable_line("Error reading \"units\" for  ", vname, fname), status);
        return false;
    }
    if (type != NC_CHAR) {
        log_line(variable_line("non-CHARACTER \"units\" for  ", vname, fname));
        return false;
    }
    put_text(e.units, "");
    std::string text(length, ' ');
    status = nc_get_att_text(ncid, varid, "units", text.data());
    if (status != NC_NOERR) {
        log_failure(variable_line("Error reading \"units\" for  ", vname, fname), status);
        put_text(e.units, MISSNAME3);
        return false;
    }
    put_text(e.units, text);
    return true;
}

// One variable into its entries (steps 4a to 4d). False when anything failed, after its lines.
bool describe_variable(int ncid, int varid, const Entry& e, std::string_view fname) {
    put_text(e.name, "");
    e.type = 0;
    e.rank = 0;
    // The rank first, so that no more than seven dimension ids are ever stored, and a name buffer of
    // netCDF's longest name.
    std::array<char, NC_MAX_NAME + 1> name{};
    std::array<int, MAX_RANK> dimids{};
    nc_type type = NC_NAT;
    int rank = 0;
    int status = nc_inq_var(ncid, varid, name.data(), &type, &rank, nullptr, nullptr);
    if (status == NC_NOERR && rank >= 0 && rank <= MAX_RANK) status = nc_inq_vardimid(ncid, varid, dimids.data());
    if (status != NC_NOERR) {
        log_failure(variable_line("Error reading NDIMS for  ", "", fname), status);
        return false;
    }
    put_text(e.name, name.data());
    e.type = type;
    e.rank = rank;
    const std::string_view vname = trim_blanks(std::string_view(e.name.data(), e.name.size()));
    if (rank > MAX_RANK) {
        log_line(variable_line("Number of dimensions > 7 for  ", vname, fname));
        return false;
    }

    bool ok = describe_units(ncid, varid, e, fname);
    for (int j = 0; j < rank; ++j) {
        int32_t& slot = e.dims[static_cast<std::size_t>(j)];
        slot = 0;
        std::size_t length = 0;
        status = nc_inq_dimlen(ncid, dimids[static_cast<std::size_t>(rank - 1 - j)], &length);
        // A length beyond the 32-bit entry (a 64-bit-offset dimension may reach 2**32 - 4) is not cut.
        if (status == NC_NOERR && length > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) {
            status = NC_ERANGE;
        }
        if (status != NC_NOERR) {
            log_failure(variable_line("Error reading dimension for  ", vname, fname), status);
            ok = false;
            continue;
        }
        slot = static_cast<int32_t>(length);
    }
    return ok;
}

}  // namespace

bool descncvar(std::string_view fname, int32_t mxvar, int32_t& nvars, std::span<const std::span<char>> vnames,
               std::span<const std::span<char>> vunits, std::span<int32_t> vtypes, std::span<int32_t> vndims,
               std::span<int32_t> vdims) {
    // A capacity below 1 lists nothing.
    const int32_t capacity = std::max<int32_t>(mxvar, 0);
    const auto cap = static_cast<std::size_t>(capacity);
    if (std::min({vnames.size(), vunits.size(), vtypes.size(), vndims.size(), vdims.size() / MAX_RANK}) < cap) {
        log_line(ncgeneric::file_line("Lists shorter than MXVAR for ", fname));
        return false;
    }

    ncgeneric::Dataset file(fname);
    if (!file.open(NC_NOWRITE)) return false;
    bool ok = true;
    int count = 0;
    const int status = nc_inq_nvars(file.id(), &count);
    if (status != NC_NOERR) {
        log_failure(ncgeneric::file_line("Error getting NVARS for ", fname), status);
        ok = false;
    } else {
        if (count > capacity) {
            std::string text = "Actual NVARS=" + fmt_int(count, 3) + "  exceeds MXVAR=" + fmt_int(mxvar, 3) + "  in " +
                               quoted_trimmed(fname);
            if (text.size() > ncgeneric::LINE_LEN) text.resize(ncgeneric::LINE_LEN);
            zuwarn("READNCVAR/DESCNCVAR", 0, 0, text);
        }
        nvars = std::min(count, capacity);
        for (int32_t i = 0; i < nvars; ++i) {
            const auto k = static_cast<std::size_t>(i);
            const Entry e{vnames[k], vunits[k], vtypes[k], vndims[k], vdims.subspan(MAX_RANK * k, MAX_RANK)};
            if (!describe_variable(file.id(), i, e, fname)) ok = false;
        }
    }
    const bool closed = file.close();
    return ok && closed;
}

}  // namespace ganto
