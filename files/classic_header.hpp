// The header of a classic-format netCDF file (CDF-1, CDF-2 or CDF-5), checked from the file's own bytes
// before the netCDF library reads it: netCDF trusts the counts, lengths and offsets it finds there, so a
// hostile or truncated file could make it allocate without bound, copy a negative length, divide by zero
// or read missing data as zeros.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ganto {

enum class ClassicVerdict {
    not_classic,  // not a classic header (an HDF5-based file, or not netCDF at all): left to netCDF
    valid,        // a classic header that fits the file and netCDF's limits
    refused,      // a classic header that must not reach netCDF; the reason says why
    need_more,    // check_classic_bytes only: the bytes given end before a decision; `needed` says how many
};

// Where the values of one variable lie in a classic file.
struct ClassicVariable {
    std::string name;
    int type = 0;        // its nc_type
    int64_t begin = 0;   // offset of its values (of its first record, for a record variable)
    int64_t bytes = 0;   // the values of one record (or of the whole fixed variable), without padding
    bool record = false;
    // Its entry in the header's list of variables, from its name to its offset: bytes entry_at to
    // entry_end of the file.
    int64_t entry_at = 0;
    int64_t entry_end = 0;
};

// The data layout of a classic file, in the header's order (a variable's netCDF id is its index).
struct ClassicLayout {
    int version = 0;         // 1, 2 or 5
    int64_t record_size = 0;  // bytes from one record of a record variable to the next
    // The end of the header, of the fixed variables and of the records the header counts: bytes that
    // follow belong to no variable.
    int64_t data_end = 0;
    std::vector<ClassicVariable> variables;
    // The header's list of variables as the file held it, from byte list_at on (empty when it is longer
    // than MAX_KEPT_LIST): every offset and size of the data lies in it, so that a header rewritten with
    // another layout no longer has these bytes there.
    int64_t list_at = 0;
    std::vector<unsigned char> list;
    static constexpr int64_t MAX_KEPT_LIST = int64_t{16} << 20;
};

struct ClassicCheck {
    ClassicVerdict verdict = ClassicVerdict::not_classic;
    std::string reason;  // one line in English, without the file's name; empty unless refused
    int64_t needed = 0;  // need_more: the number of bytes from the start of the file that are needed
    ClassicLayout layout;  // valid only: where the data lie

    // Whether the file may go on to netCDF.
    bool ok() const { return verdict == ClassicVerdict::not_classic || verdict == ClassicVerdict::valid; }
};

// Checks the file at the path, reading it (read-only, in bounded chunks) as far as its header and its
// length require. The file must hold its header, its fixed variables and every record but the last whole,
// and reach the start of the last: a file being written with netCDF's fill mode off ends where the last
// value written ends, so its last record is normally there only in part. Never answers need_more. A path
// that cannot be opened, or that is not a regular file, is not_classic: netCDF reports on it as it always
// did. A read error refuses the file.
ClassicCheck check_classic_header(const std::string& path);

// The same for a file open on fd (a regular file). With layout_only, a file shorter than its data is not
// refused: that is for a file whose layout alone is wanted.
ClassicCheck check_classic_fd(int fd, bool layout_only);

// Checks the first bytes of a file whose whole length is file_length (bytes of head beyond file_length
// are ignored). Answers need_more when a decision needs bytes beyond head that the file has.
ClassicCheck check_classic_bytes(std::span<const unsigned char> head, int64_t file_length);

}  // namespace ganto
