// Creation of a plain 64-bit-offset netCDF file from lists of dimensions, variables and text attributes.
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ganto/ncgeneric.hpp"
#include "ganto/services.hpp"
#include "ncgeneric/common.hpp"

namespace ganto {

namespace {

using ncgeneric::library_text;
using ncgeneric::log_line;
using ncgeneric::MAX_RANK;

// The label of the routine's messages but the rank message.
const std::string LABEL = "MODNCFIO/CREATENC" + std::string(8, ' ');
// The rank and dimension-name messages are built in lines of this length.
constexpr std::size_t SHORT_LINE = 256;

// A failed netCDF call: netCDF's text first, then the message.
void report(int status, const std::string& msg) {
    log_line(library_text(status));
    log_line(LABEL + msg);
}

// A text attribute at the text's full length, trailing blanks included; none for a blank or empty text.
// Answers a netCDF status.
int put_text(int ncid, int varid, const char* name, std::string_view text) {
    if (trim_blanks(text).empty()) return NC_NOERR;
    return nc_put_att_text(ncid, varid, name, text.size(), text.data());
}

// The lists hold what the counts say.
bool lists_fit(int32_t ndims, std::size_t dim_lists, int32_t nvars, std::size_t var_lists, std::size_t slots) {
    const auto nd = static_cast<std::size_t>(std::max<int32_t>(ndims, 0));
    const auto nv = static_cast<std::size_t>(std::max<int32_t>(nvars, 0));
    return dim_lists >= nd && var_lists >= nv && slots / MAX_RANK >= nv;
}

}  // namespace

bool createnc(std::string_view fname, std::string_view history, std::string_view description, int32_t ndims,
              std::span<const std::string_view> dnames, std::span<const int32_t> dsizes, int32_t nvars,
              std::span<const std::string_view> vnames, std::span<const int32_t> vtypes,
              std::span<const int32_t> vndims, std::span<const std::string_view> vdnames,
              std::span<const std::string_view> vunits, std::span<const std::string_view> vlnames,
              std::span<const std::string_view> vdescs) {
    const std::size_t dim_lists = std::min(dnames.size(), dsizes.size());
    const std::size_t var_lists =
        std::min({vnames.size(), vtypes.size(), vndims.size(), vunits.size(), vlnames.size(), vdescs.size()});
    if (!lists_fit(ndims, dim_lists, nvars, var_lists, vdnames.size())) {
        log_line(LABEL + "Lists shorter than NDIMS or NVARS for " + quoted_trimmed(fname));
        return false;
    }

    std::string path, reason;
    if (!ncgeneric::resolve_path(fname, path, reason)) {
        log_line(reason);
        log_line(LABEL + "Error opening " + quoted_trimmed(fname));
        return false;
    }
    int ncid = -1;
    int status = nc_create(path.c_str(), NC_NOCLOBBER | NC_64BIT_OFFSET | NC_SHARE, &ncid);
    if (status != NC_NOERR) {
        report(status, "Error opening " + quoted_trimmed(fname));
        return false;
    }
    const std::string file(fname);
    bool failed = false;
    const auto check = [&](int st, const std::string& msg) {
        if (st == NC_NOERR) return true;
        report(st, msg);
        failed = true;
        return false;
    };

    check(put_text(ncid, NC_GLOBAL, "history", history), "Error creating att \"history\" for  " + file);
    check(put_text(ncid, NC_GLOBAL, "description", description), "Error creating att \"description\" for  " + file);

    std::vector<int> dimids(static_cast<std::size_t>(std::max<int32_t>(ndims, 0)), -1);
    for (std::size_t i = 0; i < dimids.size(); ++i) {
        std::string name;
        // Widened with its sign: a negative length reaches netCDF as a size it refuses, never as one that
        // wrapped around into the valid range.
        const auto length = static_cast<std::size_t>(static_cast<int64_t>(dsizes[i]));
        status =
            ncgeneric::netcdf_name(dnames[i], name) ? nc_def_dim(ncid, name.c_str(), length, &dimids[i]) : NC_EBADNAME;
        check(status, "Error creating netCDF dimension " + quoted_trimmed(dnames[i]) + " for " + file);
    }
    if (failed) {
        nc_abort(ncid);  // netCDF deletes a dataset still being created; nothing more can be done here
        return false;
    }

    for (std::size_t i = 0; i < static_cast<std::size_t>(std::max<int32_t>(nvars, 0)); ++i) {
        const std::string_view vname = vnames[i];
        const int32_t rank = vndims[i];
        if (rank > MAX_RANK) {
            log_line("Too many dimensions for vble " + quoted_trimmed(vname) + " in \"" + file, SHORT_LINE);
            failed = true;
            continue;
        }
        // The dimension ids in netCDF's order, slowest first: the caller's last name first.
        std::array<int, MAX_RANK> ids{};
        bool bad = false;
        for (int32_t j = 0; j < rank; ++j) {
            const std::string_view dname = vdnames[MAX_RANK * i + static_cast<std::size_t>(j)];
            const int k = index1(dname, ndims, dnames);
            if (k == 0) {
                log_line(LABEL + "Invalid dim " + quoted_trimmed(dname) + " for vble " + quoted_trimmed(vname) +
                             " in " + file,
                         SHORT_LINE);
                bad = true;
            } else {
                ids[static_cast<std::size_t>(rank - 1 - j)] = dimids[static_cast<std::size_t>(k - 1)];
            }
        }
        if (bad) {
            failed = true;
            continue;
        }
        std::string name;
        int varid = -1;
        status = ncgeneric::netcdf_name(vname, name)
                     ? nc_def_var(ncid, name.c_str(), vtypes[i], rank, ids.data(), &varid)
                     : NC_EBADNAME;
        if (!check(status, "Error creating variable " + quoted_trimmed(vname) + " for " + file)) continue;
        const std::string of = " for " + quoted_trimmed(vname) + " in " + file;
        check(put_text(ncid, varid, "long_name", vlnames[i]), "Error creating att \"long_name\"" + of);
        check(put_text(ncid, varid, "units", vunits[i]), "Error creating att \"units\"" + of);
        check(put_text(ncid, varid, "description", vdescs[i]), "Error creating att \"description\"" + of);
    }

    check(nc_enddef(ncid), "Error putting " + quoted(fname) + " into data mode");
    check(nc_close(ncid), "Error closing " + quoted_trimmed(fname));
    return !failed;
}

}  // namespace ganto
