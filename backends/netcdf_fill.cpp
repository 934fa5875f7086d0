// The fill pass of a netCDF file at its close.
#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "backends/netcdf.hpp"
#include "files/filetable.hpp"
#include "files/ncheader.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "records/hyperslab.hpp"

namespace ganto {

namespace {

// The records of each slot's file open for writing that came into existence through the slot, by slot:
// runs of records [from, to) (from 0), in order, each apart from the next.
struct OwnRecords {
    bool noted = false;  // the slot's file is open for writing and not filled yet
    std::vector<std::pair<std::size_t, std::size_t>> runs;
};
std::array<OwnRecords, MXFILES3> own_records;

// Values moved by one write of fill values, and records whose flags are read at once.
constexpr std::size_t CHUNK = std::size_t{1} << 18;
constexpr std::size_t FLAG_RECORDS = 64;

// netCDF's default fill value of a type, as the bytes of one value; false for a type that has none here.
template <class T>
void put_fill(unsigned char* out, T value) {
    std::memcpy(out, &value, sizeof value);
}
bool default_fill(nc_type type, unsigned char* out) {
    switch (type) {
        case NC_BYTE: put_fill<signed char>(out, NC_FILL_BYTE); return true;
        case NC_CHAR: put_fill<char>(out, NC_FILL_CHAR); return true;
        case NC_SHORT: put_fill<short>(out, NC_FILL_SHORT); return true;
        case NC_INT: put_fill<int>(out, NC_FILL_INT); return true;
        case NC_FLOAT: put_fill<float>(out, NC_FILL_FLOAT); return true;
        case NC_DOUBLE: put_fill<double>(out, NC_FILL_DOUBLE); return true;
        case NC_UBYTE: put_fill<unsigned char>(out, NC_FILL_UBYTE); return true;
        case NC_USHORT: put_fill<unsigned short>(out, NC_FILL_USHORT); return true;
        case NC_UINT: put_fill<unsigned int>(out, NC_FILL_UINT); return true;
        case NC_INT64: put_fill<long long>(out, NC_FILL_INT64); return true;
        case NC_UINT64: put_fill<unsigned long long>(out, NC_FILL_UINT64); return true;
        default: return false;
    }
}

// The variable's fill value: its own "_FillValue" (one value of its type), else netCDF's default of the
// type. netCDF's own answer cannot be taken: a netCDF-4 variable whose fill mode is off gives none.
int fill_value(int ncid, int varid, nc_type type, unsigned char* out) {
    nc_type att_type = NC_NAT;
    std::size_t len = 0;
    const int st = nc_inq_att(ncid, varid, _FillValue, &att_type, &len);
    if (st == NC_NOERR && att_type == type && len == 1) return nc_get_att(ncid, varid, _FillValue, out);
    if (st != NC_NOERR && st != NC_ENOTATT) return st;
    return default_fill(type, out) ? NC_NOERR : NC_EBADTYPE;
}

// Writes the variable's fill value into one record (from 0) of it, in pieces of at most CHUNK values.
int fill_record(int ncid, int varid, std::size_t record) {
    int ndims = 0;
    int ids[NC_MAX_VAR_DIMS];
    nc_type type = NC_NAT;
    int st = nc_inq_var(ncid, varid, nullptr, &type, &ndims, ids, nullptr);
    if (st != NC_NOERR) return st;
    if (ndims < 1) return NC_EINVAL;
    std::array<std::size_t, NC_MAX_VAR_DIMS> len{};
    for (int d = 1; d < ndims; ++d) {
        if ((st = nc_inq_dimlen(ncid, ids[d], &len[static_cast<std::size_t>(d)])) != NC_NOERR) return st;
        if (len[static_cast<std::size_t>(d)] == 0) return NC_NOERR;  // nothing to fill
    }
    std::size_t size = 0;
    if ((st = nc_inq_type(ncid, type, nullptr, &size)) != NC_NOERR) return st;
    std::array<unsigned char, 8> fill{};
    if (size > fill.size()) return NC_EBADTYPE;
    if ((st = fill_value(ncid, varid, type, fill.data())) != NC_NOERR) return st;

    // The dimensions after `split` are written whole; `split` itself in pieces; those before it one by one.
    const auto rank = static_cast<std::size_t>(ndims);
    std::size_t inner = 1;
    std::size_t split = rank - 1;
    while (split >= 1 && inner * len[split] <= CHUNK) inner *= len[split--];
    const std::size_t piece = split >= 1 ? std::max<std::size_t>(1, CHUNK / inner) : 1;
    const std::size_t values = split >= 1 ? inner * std::min(piece, len[split]) : inner;

    std::vector<unsigned char> buffer(values * size);
    for (std::size_t k = 0; k < values; ++k) std::memcpy(buffer.data() + k * size, fill.data(), size);

    std::array<std::size_t, NC_MAX_VAR_DIMS> start{}, count{};
    start[0] = record;
    count[0] = 1;
    for (std::size_t d = split + 1; d < rank; ++d) count[d] = len[d];
    if (split == 0) return nc_put_vara(ncid, varid, start.data(), count.data(), buffer.data());
    while (true) {
        for (std::size_t d = 1; d < split; ++d) count[d] = 1;
        count[split] = std::min(piece, len[split] - start[split]);
        if ((st = nc_put_vara(ncid, varid, start.data(), count.data(), buffer.data())) != NC_NOERR) return st;
        // The next piece: along `split`, then the dimensions before it like an odometer.
        std::size_t d = split;
        start[d] += count[d];
        while (d >= 1 && start[d] >= len[d]) {
            start[d] = 0;
            if (--d == 0) return NC_NOERR;
            ++start[d];
        }
    }
}

bool flag_written(const int* pair) { return !(pair[0] == NC_FILL_INT && pair[1] == NC_FILL_INT); }

// The fill pass of an open file over its records from `first` up to `last` (from 0, `last` not included),
// as far as it has them.
bool fill_records(const FileEntry& e, const FileLayout& layout, std::size_t first, std::size_t last) {
    const int ncid = e.NCID;
    int st = NC_NOERR;
    auto failed = [&] {
        zumsg2("netCDF error number" + fmt_int(st, 5));
        zumsg2("Error writing fill values into the records not written of file " + std::string(e.LNAME.trimmed()));
        return false;
    };
    std::size_t nrecs = 0;
    if ((st = flag_record_count(e, nrecs)) != NC_NOERR) return failed();
    nrecs = std::min(nrecs, last);
    if (first >= nrecs) return true;

    const int nvars = bounded_nvars(e.NVARS);
    const std::size_t nflag = static_cast<std::size_t>(std::max(nvars, 1));
    std::vector<int> flags;
    for (std::size_t r0 = first; r0 < nrecs; r0 += FLAG_RECORDS) {
        const std::size_t n = std::min(FLAG_RECORDS, nrecs - r0);
        flags.assign(n * nflag * 2, 0);
        const int start[3] = {1, 1, static_cast<int>(r0) + 1};
        const int count[3] = {2, static_cast<int>(nflag), static_cast<int>(n)};
        Hyperslab slab;
        st = variable_slab(ncid, e.TFLAGID, start, count, slab);
        if (st == NC_NOERR) st = nc_get_vara_int(ncid, e.TFLAGID, slab.start.data(), slab.count.data(), flags.data());
        if (st != NC_NOERR) return failed();
        for (std::size_t i = 0; i < n; ++i) {
            const int* record_flags = flags.data() + i * nflag * 2;
            bool any_written = false;
            for (int v = 0; v < nvars; ++v) {
                if (flag_written(record_flags + 2 * v)) {
                    any_written = true;
                } else if ((st = fill_record(ncid, e.VARID[static_cast<std::size_t>(v)], r0 + i)) != NC_NOERR) {
                    return failed();
                }
            }
            if (nvars == 0) any_written = flag_written(record_flags);
            if (any_written) continue;
            // The record headers are written with the whole record.
            for (const HeaderVar& h : layout.hdrvars) {
                if (h.ndims < 1 || h.dims[0] != "TSTEP") continue;
                if ((st = fill_record(ncid, e.HDRID[static_cast<std::size_t>(h.slot - 1)], r0 + i)) != NC_NOERR) {
                    return failed();
                }
            }
        }
    }
    return true;
}

}  // namespace

void note_records_at_open(int fid, int32_t records) {
    if (!file_index(fid, FileIndexNeed::in_table)) return;
    OwnRecords& own = own_records[static_cast<std::size_t>(fid - 1)];
    own = OwnRecords{true, {}};
    std::size_t nrecs = 0;
    if (flag_record_count(entry(fid), nrecs) == NC_NOERR) {
        note_new_records(fid, static_cast<std::size_t>(std::max(records, 0)), nrecs);
    }
}

void note_new_records(int fid, std::size_t from, std::size_t to) {
    if (!file_index(fid, FileIndexNeed::in_table) || from >= to) return;
    OwnRecords& own = own_records[static_cast<std::size_t>(fid - 1)];
    if (!own.noted) return;
    auto& runs = own.runs;
    // The runs that the new one reaches or touches become one with it.
    auto first =
        std::lower_bound(runs.begin(), runs.end(), from,
                         [](const std::pair<std::size_t, std::size_t>& r, std::size_t at) { return r.second < at; });
    auto last = first;
    while (last != runs.end() && last->first <= to) {
        from = std::min(from, last->first);
        to = std::max(to, last->second);
        ++last;
    }
    runs.insert(runs.erase(first, last), {from, to});
}

bool fill_unwritten(int fid) {
    if (!file_index(fid, FileIndexNeed::in_table)) return true;
    OwnRecords& own = own_records[static_cast<std::size_t>(fid - 1)];
    const FileEntry& e = entry(fid);
    const FileLayout* layout = file_layout(e.FTYPE);
    // Dictionaries, event files and types without records of this kind have nothing to fill.
    if (!own.noted || e.READONLY || e.FTYPE == KFEVNT3 || layout == nullptr) return true;
    // A file without time steps has its records from creation on; a time-stepped one gains them by writes.
    if (e.TSTEP <= 0) own.runs.assign(1, {0, SIZE_MAX});
    for (const auto& [first, last] : own.runs) {
        if (!fill_records(e, *layout, first, last)) return false;
    }
    own = OwnRecords{};  // filled once, also when the close that follows fails and is tried again
    return true;
}

}  // namespace ganto
