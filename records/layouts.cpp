// Record layouts by file type: where in the file and in the record buffer each part of a record lies.
#include <netcdf.h>

#include <string>

#include "ganto/files.hpp"
#include "ganto/hyperslab.hpp"
#include "ganto/ncheader.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"
#include "records/transfer.hpp"

namespace ganto {

namespace {

// How many values a record-header variable holds per record.
enum class Per { record, row, col };  // one value; one per site or row (NROWS); one per column (NCOLS)

// One record-header variable of a record: its HDRID slot, its count, whether its values travel as doubles
// in the buffer, and the texts of a failed read and a failed write.
struct HeaderPart {
    int slot;
    Per per;
    bool is_double;
    const char* read_text;
    const char* write_text;
};

// The header of each file type's records, in the order of the buffer.
constexpr HeaderPart SITE_HEADER[] = {
    {1, Per::record, false, "Error reading count for file ", "Error writing site count to file "},
    {2, Per::row, false, "Error reading ID list for file ", "Error writing site ID list to file "},
};
constexpr HeaderPart PROFILE_HEADER[] = {
    {1, Per::record, false, "Error reading site count for file ", "Error writing site count to file "},
    {2, Per::row, false, "Error reading ID list for file ", "Error writing ID list to file "},
    {3, Per::row, false, "Error reading profile-count for file ", "Error writing profile-counts to file "},
    {6, Per::row, true, "Error reading X-coordinate for file ", "Error writing X-coordinate list to file "},
    {7, Per::row, true, "Error reading Y-coordinate for file ", "Error writing Y-coordinate list to file "},
    {8, Per::row, true, "Error reading Z-coordinate for file ", "Error writing Z-coordinate list to file "},
};
constexpr HeaderPart NEST_HEADER[] = {
    {1, Per::record, false, "Error reading count for file ", "Error writing site count to file "},
    {2, Per::row, false, "Error reading ID list for file ", "Error writing site ID list to file "},
    {4, Per::row, false, "Error reading column count for file ", "Error writing site column count to file "},
    {5, Per::row, false, "Error reading row count for file ", "Error writing site row count to file "},
    {3, Per::row, false, "Error reading profile count for file ", "Error writing site level count to file "},
    {6, Per::row, true, "Error reading X coord for file ", "Error writing X-coordinate list to file "},
    {7, Per::row, true, "Error reading Y coord for file ", "Error writing Y-coordinate list to file "},
    {9, Per::row, true, "Error reading cell DX for file ", "Error writing cellsize DX to file "},
    {10, Per::row, true, "Error reading cell DY for file ", "Error writing cellsize DY to file "},
};
constexpr HeaderPart MATRIX_HEADER[] = {
    {2, Per::row, false, "Error reading MAXROW for file ", "Error writing max-col-count array to file "},
    {3, Per::col, false, "Error reading ROW INDEX for file ", "Error writing column-index array to file "},
};

int64_t count_of(const FileEntry& e, Per per) {
    return per == Per::record ? 1 : (per == Per::row ? e.NROWS : e.NCOLS);
}

int64_t words_of(const FileEntry& e, const HeaderPart& p) { return count_of(e, p.per) * (p.is_double ? 2 : 1); }

int header_slab(const FileEntry& e, const HeaderPart& p, int record, Hyperslab& slab) {
    const int varid = e.HDRID[static_cast<std::size_t>(p.slot - 1)];
    if (p.per == Per::record) {
        const int start[1] = {record};
        const int count[1] = {1};
        return variable_slab(e.NCID, varid, start, count, slab);
    }
    const int64_t n = count_of(e, p.per);
    if (n > INT32_MAX) return NC_EINVAL;
    const int start[2] = {1, record};
    const int count[2] = {static_cast<int>(n), 1};
    return variable_slab(e.NCID, varid, start, count, slab);
}

// Moves the header parts between the file and the buffer's head (transfer: get_typed or put_typed);
// NC_NOERR, or the failing part's status with its position in failed.
template <class Buffer, class Transfer>
int move_header(const FileEntry& e, std::span<const HeaderPart> parts, int record, Buffer buffer, int& failed,
                Transfer transfer) {
    int64_t word = 1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const HeaderPart& p = parts[i];
        Hyperslab slab;
        int st = header_slab(e, p, record, slab);
        const int varid = e.HDRID[static_cast<std::size_t>(p.slot - 1)];
        if (st == NC_NOERR) st = transfer(e.NCID, varid, p.is_double ? ZUDBLE : ZUINT, slab, word_at(buffer, word));
        if (st != NC_NOERR) {
            failed = static_cast<int>(i);
            return st;
        }
        word += words_of(e, p);
    }
    return NC_NOERR;
}

int get_header(const FileEntry& e, std::span<const HeaderPart> parts, int record, void* buffer, int& failed) {
    return move_header(e, parts, record, buffer, failed, get_typed);
}

int put_header(const FileEntry& e, std::span<const HeaderPart> parts, int record, const void* buffer, int& failed) {
    return move_header(e, parts, record, buffer, failed, put_typed);
}

int64_t header_words(const FileEntry& e, std::span<const HeaderPart> parts) {
    int64_t w = 0;
    for (const HeaderPart& p : parts) w += words_of(e, p);
    return w;
}

std::string file_of(const FileEntry& e) { return std::string(e.LNAME.view()); }

// Start and count of the data of a layered record: the values of one layer (or all) of each variable.
struct DataSlab {
    Dims5 start{};
    Dims5 count{};
    int64_t nelems = 0;
};

// block: values per layer, as one (1D) or two (2D: c x r) leading dimensions.
DataSlab layered(const FileEntry& e, int64_t c, int64_t r, bool two_d, int layer, int record) {
    DataSlab d;
    const int nl = layer == ALLLAYERS3 ? e.NLAYS : 1;
    const int l0 = layer == ALLLAYERS3 ? 1 : layer;
    if (two_d) {
        d.start[0] = 1, d.start[1] = 1, d.start[2] = l0, d.start[3] = record;
        d.count[0] = static_cast<int>(c), d.count[1] = static_cast<int>(r), d.count[2] = nl, d.count[3] = 1;
        d.nelems = c * r * nl;
    } else {
        d.start[0] = 1, d.start[1] = l0, d.start[2] = record;
        d.count[0] = static_cast<int>(c), d.count[1] = nl, d.count[2] = 1;
        d.nelems = c * nl;
    }
    return d;
}

int64_t perim_of(const FileEntry& e) { return perimeter(e.NCOLS, e.NROWS, e.NTHIK); }

// Readers of records with a header.
bool read_with_header(int fid, int vid, int record, void* buffer, std::span<const HeaderPart> parts,
                      const char* caller, const DataSlab& d) {
    const FileEntry& e = entry(fid);
    int64_t data_word = 1;
    if (e.NCID > 0) {
        int failed = -1;
        const int st = get_header(e, parts, record, buffer, failed);
        if (st != NC_NOERR) {
            zumsg2("netCDF error number" + fmt_int(st, 5));
            zuwarn(caller, 0, 0, std::string(parts[static_cast<std::size_t>(failed)].read_text) + file_of(e));
            return false;
        }
        data_word = header_words(e, parts) + 1;
    }
    return rdvars(fid, vid, d.start, d.count, d.nelems, word_at(buffer, data_word));
}

bool write_with_header(int fid, const int flags[2], int record, const void* buffer, std::span<const HeaderPart> parts,
                       const DataSlab& d) {
    const FileEntry& e = entry(fid);
    int64_t data_word = 1;
    if (e.NCID > 0) {
        int failed = -1;
        const int st = put_header(e, parts, record, buffer, failed);
        if (st != NC_NOERR) {
            const int unit = bstate3.LOGUNIT;
            unit_write_line(unit, "     netCDF error number" + fmt_int(st, 6));
            unit_write_line(unit, trim_blanks("     " + std::string(parts[static_cast<std::size_t>(failed)].write_text) +
                                              file_of(e)));
            return false;
        }
        data_word = header_words(e, parts) + 1;
    }
    return wrvars(fid, -1, flags, record, d.start, d.count, d.nelems, word_at(buffer, data_word));
}

}  // namespace

bool rdgrdded(int fid, int vid, int layer, int record, void* buffer) {
    const FileEntry& e = entry(fid);
    const DataSlab d = layered(e, e.NCOLS, e.NROWS, true, layer, record);
    return rdvars(fid, vid, d.start, d.count, d.nelems, buffer);
}

bool rdbndary(int fid, int vid, int layer, int record, void* buffer) {
    const FileEntry& e = entry(fid);
    const DataSlab d = layered(e, perim_of(e), 1, false, layer, record);
    return rdvars(fid, vid, d.start, d.count, d.nelems, buffer);
}

bool rdcustom(int fid, int vid, int layer, int record, void* buffer) {
    const FileEntry& e = entry(fid);
    const DataSlab d = layered(e, e.NCOLS, 1, false, layer, record);
    return rdvars(fid, vid, d.start, d.count, d.nelems, buffer);
}

bool rdiddata(int fid, int vid, int layer, int record, void* buffer) {
    const FileEntry& e = entry(fid);
    return read_with_header(fid, vid, record, buffer, SITE_HEADER, "READ3/RDIDDATA",
                            layered(e, e.NROWS, 1, false, layer, record));
}

bool rdprofil(int fid, int vid, int layer, int record, void* buffer) {
    const FileEntry& e = entry(fid);
    return read_with_header(fid, vid, record, buffer, PROFILE_HEADER, "READ3/RDPROFILE",
                            layered(e, e.NCOLS, e.NROWS, true, layer, record));
}

bool rdgrnest(int fid, int vid, int layer, int record, void* buffer) {
    const FileEntry& e = entry(fid);
    return read_with_header(fid, vid, record, buffer, NEST_HEADER, "READ3/RDGRNEST",
                            layered(e, e.NCOLS, e.NROWS, true, layer, record));
}

bool rdsmatrx(int fid, int vid, int record, void* buffer) {
    const FileEntry& e = entry(fid);
    const std::span<const HeaderPart> parts = MATRIX_HEADER;
    int64_t data_word = 1;
    if (e.NCID > 0) {
        int failed = -1;
        const int st = get_header(e, parts, record, buffer, failed);
        if (st != NC_NOERR) {
            zumsg2(std::string(parts[static_cast<std::size_t>(failed)].read_text) + file_of(e));
            zuwarn("READ3/RDSMATRX", 0, 0, "netCDF error number" + fmt_int(st, 5));
            return false;
        }
        data_word = header_words(e, parts) + 1;
    }
    DataSlab d;
    d.start[0] = 1, d.start[1] = record;
    d.count[0] = e.NCOLS, d.count[1] = 1;
    d.nelems = e.NCOLS;
    return rdvars(fid, vid, d.start, d.count, d.nelems, word_at(buffer, data_word));
}

bool wrgrdded(int fid, int vid, const int flags[2], int record, const void* buffer) {
    const FileEntry& e = entry(fid);
    const DataSlab d = layered(e, e.NCOLS, e.NROWS, true, ALLLAYERS3, record);
    return wrvars(fid, vid, flags, record, d.start, d.count, d.nelems, buffer);
}

bool wrbndary(int fid, int vid, const int flags[2], int record, const void* buffer) {
    const FileEntry& e = entry(fid);
    const DataSlab d = layered(e, perim_of(e), 1, false, ALLLAYERS3, record);
    return wrvars(fid, vid, flags, record, d.start, d.count, d.nelems, buffer);
}

bool wrcustom(int fid, int vid, const int flags[2], int record, const void* buffer) {
    const FileEntry& e = entry(fid);
    const DataSlab d = layered(e, e.NCOLS, 1, false, ALLLAYERS3, record);
    return wrvars(fid, vid, flags, record, d.start, d.count, d.nelems, buffer);
}

bool wrmpigrd(int, int, const int[2], int, const void*) {
    zuwarn("WRMPIGRD", 0, 0, "MPI/PnetCDF I/O not enabled in this build");
    return false;
}

bool wriddata(int fid, const int flags[2], int record, const void* buffer) {
    const FileEntry& e = entry(fid);
    return write_with_header(fid, flags, record, buffer, SITE_HEADER, layered(e, e.NROWS, 1, false, ALLLAYERS3, record));
}

bool wrprofil(int fid, const int flags[2], int record, const void* buffer) {
    const FileEntry& e = entry(fid);
    return write_with_header(fid, flags, record, buffer, PROFILE_HEADER,
                             layered(e, e.NCOLS, e.NROWS, true, ALLLAYERS3, record));
}

bool wrgrnest(int fid, const int flags[2], int record, const void* buffer) {
    const FileEntry& e = entry(fid);
    return write_with_header(fid, flags, record, buffer, NEST_HEADER,
                             layered(e, e.NCOLS, e.NROWS, true, ALLLAYERS3, record));
}

bool wrsmatrx(int fid, const int flags[2], int record, const void* buffer) {
    const FileEntry& e = entry(fid);
    const std::span<const HeaderPart> parts = MATRIX_HEADER;
    int64_t data_word = 1;
    if (e.NCID > 0) {
        int failed = -1;
        const int st = put_header(e, parts, record, buffer, failed);
        if (st != NC_NOERR) {
            log_warning_block("WRSMATRX", {"netCDF error number" + fmt_int(st, 5),
                                           std::string(parts[static_cast<std::size_t>(failed)].write_text) + file_of(e)},
                              0);
            return false;
        }
        data_word = header_words(e, parts) + 1;
    }
    DataSlab d;
    d.start[0] = 1, d.start[1] = record;
    d.count[0] = e.NCOLS, d.count[1] = 1;
    d.nelems = e.NCOLS;
    return wrvars(fid, -1, flags, record, d.start, d.count, d.nelems, word_at(buffer, data_word));
}

}  // namespace ganto
