// The classic netCDF header read from outside bytes and checked against the file's length and netCDF's
// limits, without the netCDF library. The layout (big-endian throughout):
//
//   header   = magic numrecs dim_list gatt_list var_list      magic = 'C' 'D' 'F' version (1, 2 or 5)
//   list     = ABSENT (two zero words) | tag count [item ...]  tags 0x0A dimension, 0x0C attribute, 0x0B variable
//   dim      = name length                                    (length 0: the record dimension)
//   attr     = name nc_type nelems values (padded to 4)
//   var      = name ndims [dimid ...] vatt_list nc_type vsize begin
//   name     = count bytes (padded to 4)
//
// Counts, lengths, dimension ids, nelems and vsize take 4 bytes in CDF-1 and CDF-2 and 8 in CDF-5; tags
// and nc_type always 4; begin 4 bytes in CDF-1 and 8 in the others. Nothing is allocated from a count read
// here before the count has been checked against the bytes the file has left, and every size is computed
// in 64 bits with overflow checks.
#include "files/classic_header.hpp"

#include <fcntl.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <vector>

namespace ganto {

namespace {

constexpr uint32_t TAG_DIMENSION = 0x0A;
constexpr uint32_t TAG_VARIABLE = 0x0B;
constexpr uint32_t TAG_ATTRIBUTE = 0x0C;
constexpr int64_t INT64_LIMIT = std::numeric_limits<int64_t>::max();
// The vsize of CDF-1 and CDF-2 variables too large for its 32 bits.
constexpr uint64_t VSIZE_HUGE = 0xFFFFFFFFu;
// The header is read in chunks of this size; no single item that is kept is longer than a name.
constexpr std::size_t CHUNK = 64 * 1024;

// The external size of each nc_type, 1 (NC_BYTE) to 11 (NC_UINT64); 0 for other codes.
int type_size(uint64_t type) {
    static constexpr int SIZES[] = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
    return type < std::size(SIZES) ? SIZES[type] : 0;
}

// What differs between the three versions of the format.
struct Format {
    int version;
    int count_bytes;          // counts, lengths, dimension ids, nelems, vsize
    int offset_bytes;         // begin
    uint64_t max_type;        // highest nc_type of the version
    uint64_t max_dim_length;  // the longest dimension netCDF defines in the version
    int64_t max_var_bytes;    // the largest variable (or record of one) that need not be the last of its kind
};

constexpr Format CDF1{1, 4, 4, NC_DOUBLE, 2147483647 - 3, 2147483647 - 3};
constexpr Format CDF2{2, 4, 8, NC_DOUBLE, 4294967295u - 3, 4294967295LL - 3};
constexpr Format CDF5{5, 8, 8, NC_UINT64, static_cast<uint64_t>(INT64_LIMIT) - 3, INT64_LIMIT - 3};

std::string num(uint64_t v) { return std::to_string(v); }
std::string num(int64_t v) { return std::to_string(v); }

int64_t round4(int64_t n) { return n + ((4 - n % 4) % 4); }  // n <= INT64_LIMIT - 3

// A name from the file, shown in a message: bytes that are not printable ASCII become '?'.
std::string shown(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
    }
    return s;
}

// A decision, thrown from deep inside the parse to its entry.
struct Decision {
    ClassicVerdict verdict;
    std::string reason;
    int64_t needed = 0;
};

[[noreturn]] void refuse(std::string reason) { throw Decision{ClassicVerdict::refused, std::move(reason)}; }

// The bytes of the file by offset.
class Source {
public:
    virtual ~Source() = default;
    // Copies n bytes (at most CHUNK) at offset off, all within the file's length, into out.
    virtual void copy(int64_t off, std::size_t n, unsigned char* out) = 0;
};

// The first bytes of a file, held by the caller.
class SpanSource final : public Source {
public:
    explicit SpanSource(std::span<const unsigned char> head) : head_(head) {}
    void copy(int64_t off, std::size_t n, unsigned char* out) override {
        const auto end = static_cast<uint64_t>(off) + n;
        if (end > head_.size()) throw Decision{ClassicVerdict::need_more, "", static_cast<int64_t>(end)};
        std::memcpy(out, head_.data() + off, n);
    }

private:
    std::span<const unsigned char> head_;
};

// An open file, read through one chunk-sized window.
class FileSource final : public Source {
public:
    FileSource(int fd, int64_t length) : fd_(fd), length_(length), window_(CHUNK) {}
    void copy(int64_t off, std::size_t n, unsigned char* out) override {
        if (off < win_off_ || off + static_cast<int64_t>(n) > win_off_ + win_len_) fill(off);
        std::memcpy(out, window_.data() + (off - win_off_), n);
    }

private:
    void fill(int64_t off) {
        const auto want = static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(CHUNK), length_ - off));
        std::size_t got = 0;
        while (got < want) {
            const ssize_t r =
                ::pread(fd_, window_.data() + got, want - got, static_cast<off_t>(off) + static_cast<off_t>(got));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                refuse("the file could not be read at byte " + num(off + static_cast<int64_t>(got)) + ": " +
                       std::strerror(errno));
            }
            if (r == 0) {
                refuse("the file ended at byte " + num(off + static_cast<int64_t>(got)) +
                       " while it was read; it was " + num(length_) + " bytes long when the check began");
            }
            got += static_cast<std::size_t>(r);
        }
        win_off_ = off;
        win_len_ = static_cast<int64_t>(want);
    }

    int fd_;
    int64_t length_;
    std::vector<unsigned char> window_;
    int64_t win_off_ = 0, win_len_ = 0;
};

struct Dim {
    std::string name;
    uint64_t length;
};

struct Var {
    std::string name;
    int type = 0;
    bool record = false;
    int64_t bytes = 0;  // one record's (or the whole fixed variable's) values, without padding
    int64_t len = 0;    // the same, padded to 4: the space netCDF gives it
    int64_t begin = 0;
    int64_t entry_at = 0, entry_end = 0;
};

class HeaderParser {
public:
    HeaderParser(Source& src, int64_t length, const Format& f, bool layout_only)
        : src_(src), length_(length), f_(f), layout_only_(layout_only) {}

    // After run: where the data lie.
    ClassicLayout layout() const {
        ClassicLayout out;
        out.version = f_.version;
        out.record_size = record_size_;
        out.data_end = data_end_;
        out.variables.reserve(vars_.size());
        for (const Var& v : vars_) {
            out.variables.push_back({v.name, v.type, v.begin, v.bytes, v.record, v.entry_at, v.entry_end});
        }
        out.list_at = list_at_;
        out.list = list_;
        return out;
    }

    void run() {
        pos_ = 4;
        part_ = "the record count";
        const uint64_t numrecs = get(f_.count_bytes);
        const uint64_t streaming = f_.count_bytes == 4 ? 0xFFFFFFFFu : std::numeric_limits<uint64_t>::max();
        if (numrecs != streaming && numrecs > static_cast<uint64_t>(INT64_LIMIT)) {
            refuse("header gives " + num(numrecs) + " records, more than a file can hold");
        }
        read_dims();
        part_ = "the global attributes";
        read_atts("global attribute");
        list_at_ = pos_;
        read_vars();
        header_end_ = pos_;
        if (has_record_dim_ && numrecs == streaming) {
            refuse("header gives no record count (the streaming form), which netCDF does not support");
        }
        check_layout(numrecs == streaming ? 0 : static_cast<int64_t>(numrecs));
        keep_list();
    }

private:
    // ---- Reading ----

    [[noreturn]] void cut_short(int64_t need) {
        refuse("file is " + num(length_) + " bytes long and ends inside its header: " + part_ + " at byte " +
               num(pos_) + " needs " + num(need) + " more");
    }
    uint64_t get(int nbytes) {
        if (length_ - pos_ < nbytes) cut_short(nbytes);
        unsigned char b[8];
        src_.copy(pos_, static_cast<std::size_t>(nbytes), b);
        pos_ += nbytes;
        uint64_t v = 0;
        for (int k = 0; k < nbytes; ++k) v = (v << 8) | b[k];
        return v;
    }
    void skip(uint64_t n) {
        if (n > static_cast<uint64_t>(length_ - pos_)) {
            cut_short(static_cast<int64_t>(std::min<uint64_t>(n, INT64_LIMIT)));
        }
        pos_ += static_cast<int64_t>(n);
    }
    std::string get_name() {
        const uint64_t n = get(f_.count_bytes);
        if (n > NC_MAX_NAME) {
            refuse(part_ + " has a name of " + num(n) + " bytes, more than the " + num(int64_t{NC_MAX_NAME}) +
                   " netCDF allows");
        }
        const auto padded = round4(static_cast<int64_t>(n));
        if (length_ - pos_ < padded) cut_short(padded);
        std::string name(static_cast<std::size_t>(n), '\0');
        if (n > 0) src_.copy(pos_, static_cast<std::size_t>(n), reinterpret_cast<unsigned char*>(name.data()));
        pos_ += padded;
        return name;
    }
    // The tag and count of a list: the count, checked against netCDF's limit and against the bytes that
    // its items need at the least.
    uint64_t get_list(uint32_t tag, const std::string& items, uint64_t limit, int64_t min_item_bytes) {
        const int64_t at = pos_;
        const uint64_t t = get(4);
        const uint64_t count = get(f_.count_bytes);
        if (count == 0 && (t == 0 || t == tag)) return 0;
        if (t != tag) {
            refuse("header has tag " + num(t) + " at byte " + num(at) + " where the list of " + items + " (tag " +
                   num(uint64_t{tag}) + ") or an empty list belongs");
        }
        if (count > limit) {
            refuse("header lists " + num(count) + " " + items + ", more than the " + num(limit) + " netCDF allows");
        }
        const int64_t need = static_cast<int64_t>(count) * min_item_bytes;  // both small: no overflow
        if (need > length_ - pos_) {
            refuse("header lists " + num(count) + " " + items + " at byte " + num(at) + ", which need at least " +
                   num(need) + " bytes; the file has " + num(length_ - pos_) + " left");
        }
        return count;
    }
    uint64_t get_type() {
        const uint64_t type = get(4);
        if (type < 1 || type > f_.max_type) {
            refuse(part_ + " has type " + num(type) + ", which is not a type of the CDF-" + num(int64_t{f_.version}) +
                   " format");
        }
        return type;
    }

    // A copy of the list of variables, which lies within the file, unless it is too long to keep.
    void keep_list() {
        if (header_end_ - list_at_ > ClassicLayout::MAX_KEPT_LIST) return;
        list_.resize(static_cast<std::size_t>(header_end_ - list_at_));
        for (std::size_t done = 0; done < list_.size(); done += CHUNK) {
            src_.copy(list_at_ + static_cast<int64_t>(done), std::min(CHUNK, list_.size() - done), list_.data() + done);
        }
    }

    // ---- The three lists ----

    void read_dims() {
        part_ = "the list of dimensions";
        const uint64_t n = get_list(TAG_DIMENSION, "dimensions", NC_MAX_DIMS, 2 * f_.count_bytes);
        for (uint64_t k = 0; k < n; ++k) {
            part_ = "dimension " + num(k + 1);
            Dim d;
            d.name = get_name();
            part_ = "dimension " + num(k + 1) + " (" + shown(d.name) + ")";
            d.length = get(f_.count_bytes);
            if (d.length > f_.max_dim_length) {
                refuse(part_ + " has length " + num(d.length) + ", more than the CDF-" + num(int64_t{f_.version}) +
                       " format allows");
            }
            if (d.length == 0) {
                if (has_record_dim_) {
                    refuse(part_ + " is a second unlimited dimension, after dimension " + num(record_dim_ + 1) + " (" +
                           shown(dims_[record_dim_].name) + ")");
                }
                has_record_dim_ = true;
                record_dim_ = static_cast<std::size_t>(k);
            }
            dims_.push_back(std::move(d));
        }
    }

    // An attribute list: the values are skipped once they are known to lie within the file.
    void read_atts(const std::string& what, const std::string& owner = "") {
        const std::string list_part = part_;
        const uint64_t n = get_list(TAG_ATTRIBUTE, what + "s", NC_MAX_ATTRS, 2 * f_.count_bytes + 4);
        for (uint64_t k = 0; k < n; ++k) {
            part_ = what + " " + num(k + 1) + owner;
            const std::string name = get_name();
            part_ = what + " " + num(k + 1) + " (" + shown(name) + ")" + owner;
            const uint64_t type = get_type();
            const uint64_t nelems = get(f_.count_bytes);
            const int64_t at = pos_;
            int64_t bytes = 0;
            if (nelems > static_cast<uint64_t>(INT64_LIMIT - 3) ||
                __builtin_mul_overflow(static_cast<int64_t>(nelems), int64_t{type_size(type)}, &bytes) ||
                bytes > INT64_LIMIT - 3 || round4(bytes) > length_ - pos_) {
                refuse("header claims " + num(nelems) + " values of " + num(int64_t{type_size(type)}) + " bytes for " +
                       part_ + " at byte " + num(at) + "; the file is " + num(length_) + " bytes long");
            }
            skip(static_cast<uint64_t>(round4(bytes)));
        }
        part_ = list_part;
    }

    void read_vars() {
        part_ = "the list of variables";
        const int64_t min_var = 2 * f_.count_bytes + 4 + f_.count_bytes + 4 + f_.count_bytes + f_.offset_bytes;
        const uint64_t n = get_list(TAG_VARIABLE, "variables", NC_MAX_VARS, min_var);
        for (uint64_t k = 0; k < n; ++k) {
            part_ = "variable " + num(k + 1);
            Var v;
            v.entry_at = pos_;
            v.name = get_name();
            const std::string var_part = "variable " + num(k + 1) + " (" + shown(v.name) + ")";
            part_ = var_part;
            const uint64_t ndims = get(f_.count_bytes);
            if (ndims > NC_MAX_VAR_DIMS) {
                refuse(part_ + " has " + num(ndims) + " dimensions, more than the " + num(int64_t{NC_MAX_VAR_DIMS}) +
                       " netCDF allows");
            }
            if (static_cast<int64_t>(ndims) * f_.count_bytes > length_ - pos_) {
                cut_short(static_cast<int64_t>(ndims) * f_.count_bytes);
            }
            int64_t elems = 1;
            bool too_large = false;
            for (uint64_t j = 0; j < ndims; ++j) {
                const uint64_t id = get(f_.count_bytes);
                if (id >= dims_.size()) {
                    refuse(part_ + " has dimension id " + num(id) + " in position " + num(j + 1) + "; the file has " +
                           num(static_cast<uint64_t>(dims_.size())) + " dimensions");
                }
                const Dim& d = dims_[static_cast<std::size_t>(id)];
                if (d.length == 0) {
                    if (j != 0) {
                        refuse(part_ + " has the unlimited dimension " + shown(d.name) + " in position " + num(j + 1) +
                               "; only the first dimension may be unlimited");
                    }
                    v.record = true;
                } else if (!too_large && __builtin_mul_overflow(elems, static_cast<int64_t>(d.length), &elems)) {
                    too_large = true;
                }
            }
            part_ = "the attributes of " + var_part;
            read_atts("attribute", " of " + var_part);
            part_ = var_part;
            const uint64_t type = get_type();
            v.type = static_cast<int>(type);
            if (too_large || __builtin_mul_overflow(elems, int64_t{type_size(type)}, &v.bytes) ||
                v.bytes > INT64_LIMIT - 3) {
                refuse(part_ + " is too large for any file");
            }
            v.len = round4(v.bytes);
            const uint64_t vsize = get(f_.count_bytes);
            check_vsize(v, vsize);
            const uint64_t begin = get(f_.offset_bytes);
            const uint64_t max_begin = f_.offset_bytes == 4 ? uint64_t{0x7FFFFFFF} : static_cast<uint64_t>(INT64_LIMIT);
            if (begin > max_begin) refuse(part_ + " has a negative offset (" + num(begin) + ")");
            v.begin = static_cast<int64_t>(begin);
            v.entry_end = pos_;
            vars_.push_back(std::move(v));
        }
    }

    // The stored vsize agrees with the variable's shape and type: netCDF recomputes it and trusts its own
    // value, so a different one means a damaged header. Writers store it padded to 4 (some unpadded), and
    // 2^32 - 1 in the 32-bit forms for variables that do not fit.
    void check_vsize(const Var& v, uint64_t vsize) const {
        if (f_.count_bytes == 4 && v.len > int64_t{4294967292}) {
            if (vsize == VSIZE_HUGE) return;
        } else if (vsize == static_cast<uint64_t>(v.len) || vsize == static_cast<uint64_t>(v.bytes)) {
            return;
        }
        refuse(part_ + " has vsize " + num(vsize) + " where its shape and type give " + num(v.len));
    }

    // ---- Where the data lie ----

    void check_layout(int64_t numrecs) {
        // Variables too large for the version's sizes are allowed only as the last fixed variable and the
        // last record variable, whose sizes netCDF uses for no offset.
        check_large(false);
        check_large(true);

        // Fixed variables follow the header and each other in the header's order; record variables follow
        // the fixed data and each other.
        int64_t prev_end = header_end_;
        const Var* prev = nullptr;
        int64_t recsize = 0;
        int nrecvars = 0;
        const Var* last_rec = nullptr;
        for (const bool record : {false, true}) {
            for (const Var& v : vars_) {
                if (v.record != record) continue;
                if (v.begin < prev_end) {
                    if (prev == nullptr) {
                        refuse(describe(v) + " begins at byte " + num(v.begin) +
                               ", inside the header, which ends at byte " + num(header_end_));
                    }
                    refuse(describe(v) + " begins at byte " + num(v.begin) + ", before the end of " + describe(*prev) +
                           " at byte " + num(prev_end));
                }
                if (__builtin_add_overflow(v.begin, v.len, &prev_end)) {
                    refuse(describe(v) + " ends beyond any file's length");
                }
                prev = &v;
                if (record) {
                    ++nrecvars;
                    last_rec = &v;
                    if (__builtin_add_overflow(recsize, v.len, &recsize)) {
                        refuse("the records of the file are too large for any file");
                    }
                }
            }
        }
        // One record variable alone is stored without padding between its records.
        if (nrecvars == 1) recsize = last_rec->bytes;
        record_size_ = recsize;

        // The file holds its header, its fixed data and every record before the last, and reaches the start
        // of the last: a shorter file has lost its end, and netCDF would read what is missing as zeros.
        // Records are written in place with netCDF's fill mode off, so that a file being written ends where
        // its last value written ends, inside its last record; what its last record lacks was never
        // written, and its time-step flags say so.
        int64_t needed = header_end_;
        std::string what = "its header";
        auto at_least = [&](int64_t end, const std::string& for_what) {
            if (end > needed) {
                needed = end;
                what = for_what;
            }
        };
        const Var* first_rec = nullptr;
        for (const Var& v : vars_) {
            if (!v.record) {
                at_least(v.begin + v.len, describe(v));  // checked above
            } else if (first_rec == nullptr) {
                first_rec = &v;
            }
        }
        data_end_ = needed;
        if (first_rec != nullptr) {
            // Every record must fit in a file, also the last one, which the file need not hold whole.
            int64_t records = 0, end = 0;
            if (__builtin_mul_overflow(numrecs, recsize, &records) ||
                __builtin_add_overflow(first_rec->begin, records, &end)) {
                refuse("header gives " + num(numrecs) + " records of " + num(recsize) +
                       " bytes, more than any file can hold");
            }
            for (const Var& v : vars_) {
                if (!v.record || numrecs == 0) continue;
                // (numrecs - 1) * recsize <= numrecs * recsize, and begin + bytes <= begin + len: no overflow
                // beyond the sum of the two, which is checked.
                int64_t last = 0;
                if (__builtin_add_overflow(v.begin + v.bytes, (numrecs - 1) * recsize, &last)) {
                    refuse(describe(v) + " ends beyond any file's length in record " + num(numrecs));
                }
            }
            data_end_ = std::max(data_end_, end);
            if (numrecs == 0) {
                at_least(first_rec->begin, describe(*first_rec));
            } else {
                at_least(first_rec->begin + (numrecs - 1) * recsize,
                         num(numrecs) + " records, to the start of the last");
            }
        }
        if (needed > length_ && !layout_only_) {
            refuse("file is " + num(length_) + " bytes long, its header needs " + num(needed) + " for " + what);
        }
    }

    void check_large(bool record) const {
        const Var* large = nullptr;
        const Var* last = nullptr;
        for (const Var& v : vars_) {
            if (v.record != record) continue;
            last = &v;
            if (v.bytes <= f_.max_var_bytes) continue;
            if (f_.version == 5 || large != nullptr) {
                refuse(describe(v) + " needs " + num(v.bytes) + " bytes" + (record ? " per record" : "") +
                       ", more than the CDF-" + num(int64_t{f_.version}) + " format allows");
            }
            large = &v;
        }
        if (large != nullptr && large != last) {
            refuse(describe(*large) + " needs " + num(large->bytes) + " bytes" + (record ? " per record" : "") +
                   ", more than the CDF-" + num(int64_t{f_.version}) +
                   " format allows for a variable that is not the last");
        }
    }

    std::string describe(const Var& v) const {
        return "variable " + num(static_cast<int64_t>(&v - vars_.data()) + 1) + " (" + shown(v.name) + ")";
    }

    Source& src_;
    const int64_t length_;
    const Format& f_;
    int64_t pos_ = 0;
    int64_t header_end_ = 0;
    int64_t list_at_ = 0;
    std::vector<unsigned char> list_;
    std::string part_;  // the part of the header being read, for messages
    std::vector<Dim> dims_;
    std::vector<Var> vars_;
    bool has_record_dim_ = false;
    std::size_t record_dim_ = 0;
    const bool layout_only_;
    int64_t record_size_ = 0;
    int64_t data_end_ = 0;
};

ClassicCheck check_source(Source& src, int64_t length, bool layout_only = false) {
    ClassicCheck out;
    try {
        if (length < 4) return out;  // too short for any netCDF file: netCDF says so itself
        unsigned char magic[4];
        src.copy(0, 4, magic);
        if (std::memcmp(magic, "CDF", 3) != 0) return out;  // HDF5-based, or not netCDF
        const Format* f = magic[3] == 1 ? &CDF1 : magic[3] == 2 ? &CDF2 : magic[3] == 5 ? &CDF5 : nullptr;
        if (f == nullptr) {
            refuse("file begins \"CDF\" with version byte " + num(int64_t{magic[3]}) + "; netCDF knows 1, 2 and 5");
        }
        HeaderParser parser(src, length, *f, layout_only);
        parser.run();
        out.verdict = ClassicVerdict::valid;
        out.layout = parser.layout();
    } catch (Decision& d) {
        out.verdict = d.verdict;
        out.reason = std::move(d.reason);
        out.needed = d.needed;
    }
    return out;
}

}  // namespace

ClassicCheck check_classic_bytes(std::span<const unsigned char> head, int64_t file_length) {
    file_length = std::max<int64_t>(file_length, 0);
    if (head.size() > static_cast<uint64_t>(file_length)) head = head.first(static_cast<std::size_t>(file_length));
    SpanSource src(head);
    return check_source(src, file_length);
}

ClassicCheck check_classic_fd(int fd, bool layout_only) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
    FileSource src(fd, static_cast<int64_t>(st.st_size));
    return check_source(src, static_cast<int64_t>(st.st_size), layout_only);
}

ClassicCheck check_classic_header(const std::string& path) {
    // Non-blocking, so that a FIFO is not waited on here; such files go on to netCDF as they always did.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    ClassicCheck out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        FileSource src(fd, static_cast<int64_t>(st.st_size));
        out = check_source(src, static_cast<int64_t>(st.st_size));
    }
    ::close(fd);
    return out;
}

}  // namespace ganto
