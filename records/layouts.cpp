// Record layouts by file type: where in the file and in the record buffer each part of a record lies.
#include <netcdf.h>

#include <string>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "records/hyperslab.hpp"
#include "files/ncheader.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"
#include "records/transfer.hpp"

namespace ganto {

namespace {

// The layout of a type with record headers; its header variables come in the order of the buffer's head.
const FileLayout& header_of(int ftype) { return *file_layout(ftype); }

// Values of a record-header variable in one record: one, or one per entry of its second dimension.
int64_t count_of(const FileEntry& e, const FileLayout& layout, const HeaderVar& v) {
    // A variable with fewer than two dimensions lies only along the record axis and holds one
    // value per record. Otherwise the layout dimension whose name equals v.dims[1] gives the
    // count, sized from NCOLS, NROWS and NTHIK. A name that no layout dimension matches gives 0,
    // so that variable then takes no buffer words.
    if (v.ndims < 2) return 1;
    for (const DimSpec& d : layout.dims) {
        if (d.name == v.dims[1]) return dim_length(d.len, e.NCOLS, e.NROWS, e.NTHIK);
    }
    return 0;
}

// Header values land in the buffer only as doubles or ints. The buffer type, not the type in the
// file, therefore fixes how many words each value occupies.
int buffer_type(const HeaderVar& v) { return v.as_double ? ZUDBLE : ZUINT; }

int64_t words_of(const FileEntry& e, const FileLayout& layout, const HeaderVar& v) {
    // These are the buffer words that one record of v occupies: its value count times the words
    // per value of its buffer type.
    return count_of(e, layout, v) * words_per_value(buffer_type(v));
}

int header_slab(const FileEntry& e, const FileLayout& layout, const HeaderVar& v, int record, Hyperslab& slab) {
    // HDRID is indexed by the variable's slot, which counts from 1.
    const int varid = e.HDRID[static_cast<std::size_t>(v.slot - 1)];
    if (v.ndims < 2) {
        const int start[1] = {record};
        const int count[1] = {1};
        return variable_slab(e.NCID, varid, start, count, slab);
    }
    const int64_t n = count_of(e, layout, v);
    // The count must fit the int arrays that variable_slab takes. A larger count is refused as
    // NC_EINVAL before anything is transferred.
    if (n > INT32_MAX) return NC_EINVAL;
    // The start and count are fastest first and from 1: all n values, in one record. Example: n =
    // 3 and record 5 give netCDF start {4,0} and count {1,3}.
    const int start[2] = {1, record};
    const int count[2] = {static_cast<int>(n), 1};
    return variable_slab(e.NCID, varid, start, count, slab);
}

// Moves the header variables between the file and the buffer's head (transfer: get_typed or put_typed);
// NC_NOERR, or the failing variable's status with its position in failed.
template <class Buffer, class Transfer>
int move_header(const FileEntry& e, const FileLayout& layout, int record, Buffer buffer, int& failed,
                Transfer transfer) {
    // Buffer words count from 1. Each variable's values begin right after the previous one's, in
    // hdrvars order, so reads and writes of one layout place every header value at the same word.
    int64_t word = 1;
    for (std::size_t i = 0; i < layout.hdrvars.size(); ++i) {
        const HeaderVar& v = layout.hdrvars[i];
        Hyperslab slab;
        int st = header_slab(e, layout, v, record, slab);
        const int varid = e.HDRID[static_cast<std::size_t>(v.slot - 1)];
        // A slab failure skips the transfer. Either failure is then reported with the variable's
        // position i.
        if (st == NC_NOERR) st = transfer(e.NCID, varid, buffer_type(v), slab, word_at(buffer, word));
        if (st != NC_NOERR) {
            failed = static_cast<int>(i);
            return st;
        }
        // The word advances only after a successful transfer. After the last variable it sits one
        // past header_words.
        word += words_of(e, layout, v);
    }
    return NC_NOERR;
}

int get_header(const FileEntry& e, const FileLayout& layout, int record, void* buffer, int& failed) {
    // One walk serves both directions; only the transfer function differs.
    return move_header(e, layout, record, buffer, failed, get_typed);
}

int put_header(const FileEntry& e, const FileLayout& layout, int record, const void* buffer, int& failed) {
    return move_header(e, layout, record, buffer, failed, put_typed);
}

// The header variable whose transfer failed.
const HeaderVar& failed_part(const FileLayout& layout, int failed) {
    // This is reached only after a status other than NC_NOERR, and move_header sets failed before
    // it returns any such status. The callers' initial -1 is therefore never used as an index.
    return layout.hdrvars[static_cast<std::size_t>(failed)];
}

// This is the total header size in buffer words for one record. The record's data starts at the
// word after it.
int64_t header_words(const FileEntry& e, const FileLayout& layout) {
    int64_t w = 0;
    for (const HeaderVar& v : layout.hdrvars) w += words_of(e, layout, v);
    return w;
}

std::string file_of(const FileEntry& e) { return std::string(e.LNAME.view()); }

// Start and count of the data of a layered record: the values of one layer (or all) of each variable.
struct DataSlab {
    // Start and count are fastest first and from 1, the form rdvars and wrvars take.
    Dims5 start{};
    Dims5 count{};
    // This is the product of the counts: the number of values the data part of the buffer holds.
    int64_t nelems = 0;
};

// block: values per layer, as one (1D) or two (2D: c x r) leading dimensions.
DataSlab layered(const FileEntry& e, int64_t c, int64_t r, bool two_d, int layer, int record) {
    DataSlab d;
    // ALLLAYERS3 selects layers 1 through NLAYS. Any other value is taken as one layer counted
    // from 1; read3 checks its range before it calls the readers.
    const int nl = layer == ALLLAYERS3 ? e.NLAYS : 1;
    const int l0 = layer == ALLLAYERS3 ? 1 : layer;
    if (two_d) {
        // The 2D dimensions are column, row, layer and record. Example: c = 4, r = 3, all of 5
        // layers and record 2 give start {1,1,1,2}, count {4,3,5,1} and nelems 60.
        d.start[0] = 1, d.start[1] = 1, d.start[2] = l0, d.start[3] = record;
        d.count[0] = static_cast<int>(c), d.count[1] = static_cast<int>(r), d.count[2] = nl, d.count[3] = 1;
        d.nelems = c * r * nl;
    } else {
        // The 1D dimensions are value, layer and record. Example: c = 10, layer 2 and record 7
        // give start {1,2,7}, count {10,1,1} and nelems 10.
        d.start[0] = 1, d.start[1] = l0, d.start[2] = record;
        d.count[0] = static_cast<int>(c), d.count[1] = nl, d.count[2] = 1;
        d.nelems = c * nl;
    }
    return d;
}

// The coefficients of a sparse-matrix record: NCOLS values, no layers.
DataSlab coefficients(const FileEntry& e, int record) {
    DataSlab d;
    // The dimensions are coefficient and record; there is no layer dimension.
    d.start[0] = 1, d.start[1] = record;
    d.count[0] = e.NCOLS, d.count[1] = 1;
    d.nelems = e.NCOLS;
    return d;
}

// Values per layer of a boundary record, taken from the grid size and boundary thickness.
int64_t perim_of(const FileEntry& e) { return perimeter(e.NCOLS, e.NROWS, e.NTHIK); }

// Readers of records with a header.
bool read_with_header(int fid, int vid, int record, void* buffer, const FileLayout& layout,
                      const char* caller, const DataSlab& d) {
    const FileEntry& e = entry(fid);
    int64_t data_word = 1;
    // Only storage kinds that keep header variables apart from the data fill the buffer's head.
    // With any other kind the whole buffer is data and starts at word 1.
    if (storage(e).separate_headers) {
        int failed = -1;
        const int st = get_header(e, layout, record, buffer, failed);
        if (st != NC_NOERR) {
            zumsg2("netCDF error number" + fmt_int(st, 5));
            zuwarn(caller, 0, 0, std::string(failed_part(layout, failed).read_error) + file_of(e));
            return false;
        }
        // Example: a 10-word head puts the data at word 11.
        data_word = header_words(e, layout) + 1;
    }
    // The data slab is read into the buffer after the head, for vid as read3 passed it.
    return rdvars(fid, vid, d.start, d.count, d.nelems, word_at(buffer, data_word));
}

bool write_with_header(int fid, const int flags[2], int record, const void* buffer, const FileLayout& layout,
                       const DataSlab& d) {
    const FileEntry& e = entry(fid);
    int64_t data_word = 1;
    if (storage(e).separate_headers) {
        int failed = -1;
        const int st = put_header(e, layout, record, buffer, failed);
        if (st != NC_NOERR) {
            // Write failures go to the log unit as plain lines rather than through zuwarn.
            const int unit = bstate3.LOGUNIT;
            unit_write_line(unit, "     netCDF error number" + fmt_int(st, 6));
            const std::string text(failed_part(layout, failed).write_error);
            unit_write_line(unit, trim_blanks("     " + text + file_of(e)));
            return false;
        }
        data_word = header_words(e, layout) + 1;
    }
    // -1 is write3's value for all variables. write3 refuses by-variable writes for every type
    // with headers, so these records are always written whole.
    return wrvars(fid, -1, flags, record, d.start, d.count, d.nelems, word_at(buffer, data_word));
}

}  // namespace

bool rdgrdded(int fid, int vid, int layer, int record, void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDGRDDED")) return false;
    const FileEntry& e = entry(fid);
    // Reads one layer or every layer of the record's NCOLS x NROWS grid, with no header part.
    const DataSlab d = layered(e, e.NCOLS, e.NROWS, true, layer, record);
    return rdvars(fid, vid, d.start, d.count, d.nelems, buffer);
}

bool rdbndary(int fid, int vid, int layer, int record, void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDBNDARY")) return false;
    const FileEntry& e = entry(fid);
    // Boundary values per layer are the perimeter cells, laid out along one dimension.
    const DataSlab d = layered(e, perim_of(e), 1, false, layer, record);
    return rdvars(fid, vid, d.start, d.count, d.nelems, buffer);
}

bool rdcustom(int fid, int vid, int layer, int record, void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDCUSTOM")) return false;
    const FileEntry& e = entry(fid);
    // Custom records hold NCOLS values per layer along one dimension.
    const DataSlab d = layered(e, e.NCOLS, 1, false, layer, record);
    return rdvars(fid, vid, d.start, d.count, d.nelems, buffer);
}

bool rdiddata(int fid, int vid, int layer, int record, void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDIDDATA")) return false;
    const FileEntry& e = entry(fid);
    // Id-data records hold NROWS values per layer, after their header part.
    return read_with_header(fid, vid, record, buffer, header_of(IDDATA3), "READ3/RDIDDATA",
                            layered(e, e.NROWS, 1, false, layer, record));
}

bool rdprofil(int fid, int vid, int layer, int record, void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDPROFIL")) return false;
    const FileEntry& e = entry(fid);
    // Profile records are laid out as NCOLS x NROWS values per layer, after their header part.
    return read_with_header(fid, vid, record, buffer, header_of(PROFIL3), "READ3/RDPROFILE",
                            layered(e, e.NCOLS, e.NROWS, true, layer, record));
}

bool rdgrnest(int fid, int vid, int layer, int record, void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDGRNEST")) return false;
    const FileEntry& e = entry(fid);
    return read_with_header(fid, vid, record, buffer, header_of(GRNEST3), "READ3/RDGRNEST",
                            layered(e, e.NCOLS, e.NROWS, true, layer, record));
}

bool rdsmatrx(int fid, int vid, int record, void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDSMATRX")) return false;
    const FileEntry& e = entry(fid);
    const FileLayout& layout = header_of(SMATRX3);
    int64_t data_word = 1;
    // The header step matches read_with_header. Only the data slab differs: the NCOLS
    // coefficients, with no layer.
    if (storage(e).separate_headers) {
        int failed = -1;
        const int st = get_header(e, layout, record, buffer, failed);
        if (st != NC_NOERR) {
            zumsg2(std::string(failed_part(layout, failed).read_error) + file_of(e));
            zuwarn("READ3/RDSMATRX", 0, 0, "netCDF error number" + fmt_int(st, 5));
            return false;
        }
        data_word = header_words(e, layout) + 1;
    }
    const DataSlab d = coefficients(e, record);
    return rdvars(fid, vid, d.start, d.count, d.nelems, word_at(buffer, data_word));
}

bool wrgrdded(int fid, int vid, const int flags[2], int record, const void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRGRDDED")) return false;
    const FileEntry& e = entry(fid);
    // Writers always write every layer of the record, so no layer argument is taken.
    const DataSlab d = layered(e, e.NCOLS, e.NROWS, true, ALLLAYERS3, record);
    return wrvars(fid, vid, flags, record, d.start, d.count, d.nelems, buffer);
}

bool wrbndary(int fid, int vid, const int flags[2], int record, const void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRBNDARY")) return false;
    const FileEntry& e = entry(fid);
    const DataSlab d = layered(e, perim_of(e), 1, false, ALLLAYERS3, record);
    return wrvars(fid, vid, flags, record, d.start, d.count, d.nelems, buffer);
}

bool wrcustom(int fid, int vid, const int flags[2], int record, const void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRCUSTOM")) return false;
    const FileEntry& e = entry(fid);
    const DataSlab d = layered(e, e.NCOLS, 1, false, ALLLAYERS3, record);
    return wrvars(fid, vid, flags, record, d.start, d.count, d.nelems, buffer);
}

bool wrmpigrd(int fid, int, const int[2], int, const void*) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRMPIGRD")) return false;
    // Only the file index is checked here. The request is then reported and refused, and nothing
    // is written.
    zuwarn("WRMPIGRD", 0, 0, "MPI/PnetCDF I/O not enabled in this build");
    return false;
}

bool wriddata(int fid, const int flags[2], int record, const void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRIDDATA")) return false;
    const FileEntry& e = entry(fid);
    // The header variables are written first. The data slab of all layers then follows them in the
    // buffer.
    return write_with_header(fid, flags, record, buffer, header_of(IDDATA3),
                             layered(e, e.NROWS, 1, false, ALLLAYERS3, record));
}

bool wrprofil(int fid, const int flags[2], int record, const void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRPROFIL")) return false;
    const FileEntry& e = entry(fid);
    return write_with_header(fid, flags, record, buffer, header_of(PROFIL3),
                             layered(e, e.NCOLS, e.NROWS, true, ALLLAYERS3, record));
}

bool wrgrnest(int fid, const int flags[2], int record, const void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRGRNEST")) return false;
    const FileEntry& e = entry(fid);
    return write_with_header(fid, flags, record, buffer, header_of(GRNEST3),
                             layered(e, e.NCOLS, e.NROWS, true, ALLLAYERS3, record));
}

bool wrsmatrx(int fid, const int flags[2], int record, const void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRSMATRX")) return false;
    const FileEntry& e = entry(fid);
    const FileLayout& layout = header_of(SMATRX3);
    int64_t data_word = 1;
    // The header step matches write_with_header. This one reports through log_warning_block
    // instead of the log unit.
    if (storage(e).separate_headers) {
        int failed = -1;
        const int st = put_header(e, layout, record, buffer, failed);
        if (st != NC_NOERR) {
            log_warning_block("WRSMATRX", {"netCDF error number" + fmt_int(st, 5),
                                           std::string(failed_part(layout, failed).write_error) + file_of(e)},
                              0);
            return false;
        }
        data_word = header_words(e, layout) + 1;
    }
    const DataSlab d = coefficients(e, record);
    // The coefficients come after the head, for all variables, as in write_with_header.
    return wrvars(fid, -1, flags, record, d.start, d.count, d.nelems, word_at(buffer, data_word));
}

}  // namespace ganto
