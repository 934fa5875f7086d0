// The entry of in-memory files ("BUFFERED"): each variable keeps its latest two steps in a buffer of its
// own, in the buffer table of this file; records move by date and time through the rotation of the two
// held steps that the file-table entry records.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backends/buffered.hpp"
#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "files/ncheader.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "records/copy3.hpp"

namespace ganto {

namespace {

struct FreeBytes {
    void operator()(std::byte* p) const { std::free(p); }
};

struct VarBuffer {
    std::unique_ptr<std::byte, FreeBytes> data;
    std::size_t bytes = 0;
};

// One row per slot, made with the slot's first buffer: one buffer per variable.
std::array<std::vector<VarBuffer>, MXFILES3> buffer_table;

bool in_table(int fid, int vid) { return file_index(fid, FileIndexNeed::in_table) && vid >= 1 && vid <= MXVARS3; }

std::vector<VarBuffer>& row_of(int fid) { return buffer_table[static_cast<std::size_t>(fid - 1)]; }

std::string which(int fid, int vid) {
    return " for variable " + std::to_string(vid) + " of file " + std::to_string(fid);
}

std::string name_of(const Text<NAMELEN3>& name) { return log_text(name.view()); }

}  // namespace

int64_t saturating_product(int64_t a, int64_t b) {
    if (a < 0 || b < 0) return -1;
    if (a != 0 && b > INT64_MAX / a) return INT64_MAX;
    return a * b;
}

int64_t saturating_sum(int64_t a, int64_t b) {
    if (a < 0 || b < 0) return -1;
    return a > INT64_MAX - b ? INT64_MAX : a + b;
}

int64_t value_width(int vtype) {
    switch (vtype) {
        case ZUINT:
        case ZUREAL: return 4;
        case ZUDBLE:
        case ZUINT8: return 8;
        default: return 0;
    }
}

BufferRef buffer_of(int fid, int vid) {
    if (!in_table(fid, vid)) return {};
    std::vector<VarBuffer>& row = row_of(fid);
    if (row.empty()) return {};
    VarBuffer& b = row[static_cast<std::size_t>(vid - 1)];
    return {b.data.get(), b.bytes};
}

bool ensure_buffer(int fid, int vid, std::size_t bytes) {
    if (!in_table(fid, vid)) return false;
    std::vector<VarBuffer>& row = row_of(fid);
    if (row.empty()) row.resize(MXVARS3);
    VarBuffer& b = row[static_cast<std::size_t>(vid - 1)];
    if (b.data) return true;
    // Zeroed, so that a slot never written reads as zeros rather than as earlier heap contents; large
    // blocks come zeroed from the system without a pass over them.
    b.data.reset(static_cast<std::byte*>(std::calloc(bytes > 0 ? bytes : 1, 1)));
    if (!b.data) return false;
    b.bytes = bytes;
    return true;
}

bool within_buffer(std::string_view routine, int fid, int vid, const BufferRef& buf, int64_t offset, int64_t length) {
    const auto size = static_cast<int64_t>(buf.bytes);
    if (offset >= 0 && length >= 0 && offset <= size && length <= size - offset) return true;
    std::string what = length < 0 || offset < 0 ? "a negative size or place"
                                                : std::to_string(length) + " bytes at byte " + std::to_string(offset);
    if (length == INT64_MAX || offset == INT64_MAX) what = "more bytes than 64 bits count";
    zumesg(std::string(routine) + ":  " + what + " outside the internal buffer of " + std::to_string(size) + " bytes" +
           which(fid, vid));
    return false;
}

bool slot_and_count(std::string_view routine, int fid, int vid, int s, int64_t n) {
    if (s != 0 && s != 1) {
        zumesg(std::string(routine) + ":  slot " + std::to_string(s) + " is neither 0 nor 1" + which(fid, vid));
        return false;
    }
    if (n < 0) {
        zumesg(std::string(routine) + ":  negative value count " + std::to_string(n) + which(fid, vid));
        return false;
    }
    return true;
}

bool slot_buffer(std::string_view routine, const char* alloc_failure, int fid, int vid, int64_t offset,
                 int64_t slot_bytes, bool two_slots, BufferRef& buf) {
    buf = buffer_of(fid, vid);
    if (buf.data == nullptr) {
        const int64_t length = saturating_product(slot_bytes, two_slots ? 2 : 1);
        const BufferRef planned{nullptr, static_cast<std::size_t>(std::max<int64_t>(length, 0))};
        if (!within_buffer(routine, fid, vid, planned, offset, slot_bytes)) return false;
        if (length == INT64_MAX || !ensure_buffer(fid, vid, planned.bytes)) {
            zumesgc(alloc_failure);
            return false;
        }
        buf = buffer_of(fid, vid);
    }
    return within_buffer(routine, fid, vid, buf, offset, slot_bytes);
}

// ---- The buffers ----

namespace {

// Copies count values of width bytes into the slot; a variable without a buffer gets one for its slot, or
// for both slots when the file has a time step.
bool store(std::string_view routine, const char* alloc_failure, int fid, int vid, int64_t count, int slot, int tstep,
           int64_t width, const void* values) {
    if (!in_table(fid, vid)) {
        zumesg(std::string(routine) + ":  file or variable index outside the buffer table" + which(fid, vid));
        return false;
    }
    if (!slot_and_count(routine, fid, vid, slot, count) || change_refused(fid, routine)) return false;
    const int64_t slot_bytes = saturating_product(count, width);
    const int64_t offset = saturating_product(slot, slot_bytes);
    BufferRef buf;
    if (!slot_buffer(routine, alloc_failure, fid, vid, offset, slot_bytes, tstep != 0, buf)) return false;
    if (slot_bytes > 0) std::memcpy(buf.data + offset, values, static_cast<std::size_t>(slot_bytes));
    return true;
}

// Copies one layer (layer >= 1) or every layer of the slot out.
bool fetch(std::string_view routine, int fid, int vid, int layer, int nlays, int64_t laysize, int slot, int64_t width,
           void* result) {
    if (!file_index(fid, FileIndexNeed::in_table, routine)) return false;
    const BufferRef buf = buffer_of(fid, vid);
    if (buf.data == nullptr) {
        zumesgc("BUFFERED file not yet allocated");
        return false;
    }
    if (!slot_and_count(routine, fid, vid, slot, saturating_product(nlays, laysize))) return false;
    if (layer > nlays) {
        zumesg(std::string(routine) + ":  layer " + std::to_string(layer) + " beyond the " + std::to_string(nlays) +
               " layers" + which(fid, vid));
        return false;
    }
    const int64_t layer_bytes = saturating_product(laysize, width);
    const int64_t slot_bytes = saturating_product(nlays, layer_bytes);
    int64_t offset = saturating_product(slot, slot_bytes);
    int64_t length = slot_bytes;
    if (layer >= 1) {
        offset = saturating_sum(offset, saturating_product(layer - 1, layer_bytes));
        length = layer_bytes;
    }
    if (!within_buffer(routine, fid, vid, buf, offset, length)) return false;
    if (length > 0) std::memcpy(result, buf.data + offset, static_cast<std::size_t>(length));
    return true;
}

}  // namespace

bool bufcre3(int fid, int nvars, int nlays, int64_t laysize, std::span<const int32_t> vtypes, int tstep) {
    if (!file_index(fid, FileIndexNeed::in_table) || nvars < 0 || nvars > MXVARS3 ||
        static_cast<std::size_t>(nvars) > vtypes.size() || nlays < 0 || laysize < 0) {
        zumesg("BUFCRE3:  file " + std::to_string(fid) + ", " + std::to_string(nvars) + " variables of " +
               std::to_string(nlays) + " x " + std::to_string(laysize) + " values: outside the buffer table");
        return false;
    }
    if (change_refused(fid, "BUFCRE3")) return false;
    // Buffers of an earlier file of the slot would have another size.
    release_buffers(fid);
    const int64_t length = saturating_product(saturating_product(nlays, laysize), tstep != 0 ? 2 : 1);
    for (int v = 0; v < nvars; ++v) {
        const int64_t width = value_width(vtypes[static_cast<std::size_t>(v)]);
        if (width == 0) {
            zumesg("BUFCRE3:  Unsupported variable-type" + fmt_int(vtypes[static_cast<std::size_t>(v)], 5) +
                   which(fid, v + 1));
            release_buffers(fid);
            return false;
        }
        const int64_t bytes = saturating_product(length, width);
        if (bytes == INT64_MAX || !ensure_buffer(fid, v + 1, static_cast<std::size_t>(bytes))) {
            zumesgc("Error allocating internal buffer for BUFCRE3()");
            release_buffers(fid);  // a later creation of the slot must not find half a file
            return false;
        }
    }
    return true;
}

bool bufput3(int fid, int vid, int64_t count, int slot, int tstep, const float* values) {
    return store("BUFPUT3", "Error allocating internal buffer for BUFPUT3()", fid, vid, count, slot, tstep, 4, values);
}

bool bufput3i(int fid, int vid, int64_t count, int slot, int tstep, const int32_t* values) {
    return store("BUFPUT3I", "Error allocating internal buffer for BUFPUT3I()", fid, vid, count, slot, tstep, 4,
                 values);
}

bool bufput3d(int fid, int vid, int64_t count, int slot, int tstep, const double* values) {
    return store("BUFPUT3D", "Error allocating internal buffer for BUFPUT3D()", fid, vid, count, slot, tstep, 8,
                 values);
}

bool bufget3(int fid, int vid, int layer, int nlays, int64_t laysize, int slot, float* result) {
    return fetch("BUFGET3", fid, vid, layer, nlays, laysize, slot, 4, result);
}

bool bufget3i(int fid, int vid, int layer, int nlays, int64_t laysize, int slot, int32_t* result) {
    return fetch("BUFGET3I", fid, vid, layer, nlays, laysize, slot, 4, result);
}

bool bufget3d(int fid, int vid, int layer, int nlays, int64_t laysize, int slot, double* result) {
    return fetch("BUFGET3D", fid, vid, layer, nlays, laysize, slot, 8, result);
}

void release_buffers(int fid) {
    if (file_index(fid, FileIndexNeed::in_table)) row_of(fid) = std::vector<VarBuffer>();
}

void bufdel3(int fid) {
    if (file_index(fid, FileIndexNeed::in_table, "BUFDEL3") && !change_refused(fid, "BUFDEL3")) release_buffers(fid);
}

// ---- Creation ----

namespace {

// A failed creation leaves the slot free and holding no buffer.
bool creation_failed(int fid) {
    FileEntry& e = entry(fid);
    release_buffers(fid);
    e.NCID = MISSINT3;
    e.LNAME = MISSNAME3;
    return false;
}

// Values in one layer of a variable's record, by file type; nullopt for a type that cannot be held.
std::optional<int64_t> buffered_layer_size(const Bdesc3& d) {
    switch (d.FTYPE) {
        case CUSTOM3: return d.NCOLS;
        case GRDDED3:
        case GRDATT3: return static_cast<int64_t>(d.NCOLS) * d.NROWS;
        case BNDARY3: return perimeter(d.NCOLS, d.NROWS, d.NTHIK);
        default: return std::nullopt;
    }
}

}  // namespace

bool crtbuf3(int fid) {
    FileEntry& e = entry(fid);
    const Bdesc3& d = bdesc3;
    const std::string lname(e.LNAME.view());
    release_buffers(fid);  // what an earlier file of the slot may have left

    const std::optional<int64_t> laysize = buffered_layer_size(d);
    if (!laysize) {
        log_warning_block(
            "CRTBUF3", {"BUFFERED-file creation error for file " + lname, "ILLEGAL FILE TYPE." + fmt_int(d.FTYPE, 5)});
        return creation_failed(fid);
    }
    // The entry's tables and the buffers are sized from these: checked before anything is stored.
    std::string refusal;
    if (d.NVARS > MXVARS3) {
        refusal = "Max NVARS for this build exceeded:  file ";
    } else if (d.NVARS < 0) {
        refusal = "Negative NVARS in the file description:  file ";
    } else if (d.NLAYS > MXLAYERS3) {
        refusal = "Max NLAYS for this build exceeded:  file ";
    } else if (d.NLAYS < 1 || *laysize < 1) {
        refusal = "Record size NLAYS x LAYSIZE not positive:  file ";
    } else if (*laysize > INT32_MAX) {
        refusal = "Max record size for this build exceeded:  file ";
    }
    if (!refusal.empty()) {
        zuwarn("OPEN3/CRTBUF3", 0, 0, refusal + lname);
        return creation_failed(fid);
    }

    for_each_scalar({ScalarRole::type, ScalarRole::count, ScalarRole::step, ScalarRole::start, ScalarRole::grid,
                     ScalarRole::vertical},
                    [&](const HeaderScalar& s) { copy_to_entry(s, d, e); });
    e.GDNAM = cdesc3.GDNAM.view();
    std::copy_n(d.VGLVS.begin(), d.NLAYS + 1, e.VGLVS.begin());
    e.LAYSIZE = static_cast<int32_t>(*laysize);
    e.NCID = BUFFERFIL3;
    e.MXREC = 0;
    e.TFLAGID = MISSINT3;

    for (int v = 0; v < d.NVARS; ++v) {
        e.VARID[v] = MISSINT3;
        e.VTYPE[v] = d.VTYPE[v];
        e.VLIST3D[v] = cdesc3.VNAME3D[v].view();
        e.UNITS[v] = cdesc3.UNITS[v].view();
        e.BUFSLOT[v] = 0;
        e.BUFDATE1[v] = e.BUFTIME1[v] = e.BUFDATE2[v] = e.BUFTIME2[v] = MISSINT3;
        if (d.VTYPE[v] == ZUDBLE) {
            zuwarn("OPEN3/CRTBUF3", 0, 0, "DOUBLE PRECISION BUFFERRED not supported for " + name_of(e.VLIST3D[v]));
            return creation_failed(fid);
        }
        // Only the data types have a width to size a buffer by.
        if (value_width(d.VTYPE[v]) == 0) {
            zuwarn("OPEN3/CRTBUF3", 0, 0,
                   "Variable type" + fmt_int(d.VTYPE[v], 5) + " not supported in BUFFERED files for " +
                       name_of(e.VLIST3D[v]));
            return creation_failed(fid);
        }
    }
    if (!bufcre3(fid, d.NVARS, d.NLAYS, *laysize, e.VTYPE, d.TSTEP)) return creation_failed(fid);
    return true;
}

// ---- Records by date and time ----

namespace {

struct Stamp {
    int date = MISSINT3, time = MISSINT3;
    bool empty() const { return date == MISSINT3; }
};

// An empty pair never matches: a step that was never written is not held, whatever date is asked for.
bool holds(const Stamp& held, const Stamp& j) { return !held.empty() && held.date == j.date && held.time == j.time; }

// The held steps of a variable: pair 1 (the earlier) in slot `slot`, pair 2 in the other.
struct Held {
    Stamp p1, p2;
    int slot = 0;
};

Held held_of(const FileEntry& e, int v) {
    return {{e.BUFDATE1[v], e.BUFTIME1[v]}, {e.BUFDATE2[v], e.BUFTIME2[v]}, e.BUFSLOT[v]};
}

void set_held(FileEntry& e, int v, const Held& h) {
    e.BUFDATE1[v] = h.p1.date;
    e.BUFTIME1[v] = h.p1.time;
    e.BUFDATE2[v] = h.p2.date;
    e.BUFTIME2[v] = h.p2.time;
    e.BUFSLOT[v] = h.slot;
}

// Where a step of the record goes: its slot, and the steps just before and after it.
struct Placement {
    bool timeless = false;
    int slot = 0;
    Stamp j, before, after;
};

Placement placement(const FileEntry& e, int jdate, int jtime, int record) {
    Placement p;
    p.j = {jdate, jtime};
    if (e.TSTEP == 0) {
        p.timeless = true;
        return p;
    }
    p.slot = static_cast<int>(((static_cast<int64_t>(record) + 1) % 2 + 2) % 2);
    // A step of -2**31 has no 32-bit magnitude: the nearest one stands for it.
    const int magnitude = e.TSTEP == INT32_MIN ? INT32_MAX : std::abs(e.TSTEP);
    p.before = p.after = p.j;
    nextime(p.before.date, p.before.time, -magnitude);
    nextime(p.after.date, p.after.time, magnitude);
    return p;
}

// The held steps after the write of step j into its slot, or nullopt (logged) when j is out of order.
std::optional<Held> rotated(const FileEntry& e, int v, const Placement& p) {
    const Held h = held_of(e, v);
    if (p.timeless) return Held{{0, 0}, {0, 0}, 0};
    if (h.p1.empty()) return Held{p.j, {}, p.slot};
    if (holds(h.p2, p.before)) return Held{h.p2, p.j, 1 - p.slot};
    if (holds(h.p1, p.after)) return Held{p.j, h.p1, p.slot};
    if (h.p2.empty() && holds(h.p1, p.before)) return Held{h.p1, p.j, h.slot};
    if (holds(h.p1, p.j) || holds(h.p2, p.j)) return h;
    zumsg2("Date/time being written to BUFFERED file " + log_text(e.LNAME.view()) + ":" +
           date_time_text(p.j.date, p.j.time));
    zumsg2("Last date/time  written:" + date_time_text(h.p1.date, h.p1.time));
    zuwarn("WRITE3/WRBUF3", p.j.date, p.j.time, "Out-of-order write to BUFFERED file ");
    return std::nullopt;
}

// Stores the record of variable v (0-based) in its type's width; the held steps change only when the
// values are in place.
bool store_step(FileEntry& e, int fid, int v, const Placement& p, int64_t size, const void* values) {
    const std::optional<Held> next = rotated(e, v, p);
    if (!next) return false;
    bool ok = false;
    switch (e.VTYPE[v]) {
        case ZUREAL:
            ok = store("BUFPUT3", "Error allocating internal buffer for BUFPUT3()", fid, v + 1, size, p.slot, e.TSTEP,
                       4, values);
            break;
        case ZUINT:
            ok = store("BUFPUT3I", "Error allocating internal buffer for BUFPUT3I()", fid, v + 1, size, p.slot, e.TSTEP,
                       4, values);
            break;
        case ZUDBLE:
        case ZUINT8:
            ok = store("BUFPUT3D", "Error allocating internal buffer for BUFPUT3D()", fid, v + 1, size, p.slot, e.TSTEP,
                       8, values);
            break;
        default: zumesg("WRBUF3:  Unsupported variable-type"); break;
    }
    if (ok) set_held(e, v, *next);
    return ok;
}

int64_t record_size(const FileEntry& e) { return saturating_product(e.NLAYS, e.LAYSIZE); }

// Records of every variable lie one after another in the caller's buffer: their size must be one that
// creation admits before any place in the buffer is computed from it.
bool valid_record_size(std::string_view routine, const FileEntry& e, int fid) {
    const int64_t size = record_size(e);
    if (size >= 0 && size <= int64_t{MXLAYERS3} * INT32_MAX) return true;
    zumesg(std::string(routine) + ":  record of " + std::to_string(e.NLAYS) + " x " + std::to_string(e.LAYSIZE) +
           " values not valid in file " + std::to_string(fid));
    return false;
}

bool valid_variable(std::string_view routine, const FileEntry& e, int fid, int vid) {
    if (vid <= bounded_nvars(e.NVARS)) return true;
    zumesg(std::string(routine) + ":  variable index " + std::to_string(vid) + " not in file " + std::to_string(fid));
    return false;
}

}  // namespace

bool wrbuf3(int fid, int vid, int jdate, int jtime, int record, const void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "WRBUF3")) return false;
    FileEntry& e = entry(fid);
    if (!valid_record_size("WRBUF3", e, fid)) return false;
    const Placement p = placement(e, jdate, jtime, record);
    const int64_t size = record_size(e);
    if (vid >= 1) {
        if (!valid_variable("WRBUF3", e, fid, vid)) return false;
        return store_step(e, fid, vid - 1, p, size, buffer);
    }
    const auto* words = static_cast<const std::byte*>(buffer);
    const int nvars = bounded_nvars(e.NVARS);
    for (int v = 0; v < nvars; ++v) {
        if (e.VTYPE[v] != ZUREAL) {
            zuwarn("WRITE3/WRBUF3", jdate, jtime, "ALLVAR3 non-REAL types not supported");
            return false;
        }
        const std::optional<Held> next = rotated(e, v, p);
        if (!next) return false;
        if (!store("BUFPUT3", "Error allocating internal buffer for BUFPUT3()", fid, v + 1, size, p.slot, e.TSTEP, 4,
                   words + v * size * 4)) {
            zuwarn("WRITE3/WRBUF3", jdate, jtime,
                   "Failure writing " + name_of(e.VLIST3D[v]) + " to " + log_text(e.LNAME.view()));
            return false;
        }
        set_held(e, v, *next);
    }
    e.MXREC = std::max(e.MXREC, record);
    return true;
}

namespace {

// The slot that holds step (jdate, jtime) of variable v (0-based); false when it is not held.
bool held_slot(const FileEntry& e, int v, int jdate, int jtime, int& slot) {
    const Held h = held_of(e, v);
    if (e.TSTEP == 0) {
        if (e.BUFDATE1[v] != 0) return false;  // nothing written yet
        slot = h.slot;
        return true;
    }
    const Stamp j{jdate, jtime};
    if (holds(h.p1, j)) {
        slot = h.slot;
    } else if (holds(h.p2, j)) {
        slot = 1 - h.slot;
    } else {
        zuwarn("READ3/RDBUF3", jdate, jtime, "Date and time not available in " + log_text(e.LNAME.view()));
        return false;
    }
    return true;
}

}  // namespace

bool rdbuf3(int fid, int vid, int layer, int jdate, int jtime, void* buffer) {
    if (!file_index(fid, FileIndexNeed::holds_file, "RDBUF3")) return false;
    const FileEntry& e = entry(fid);
    if (!valid_record_size("RDBUF3", e, fid)) return false;
    int slot = 0;
    if (vid >= 1) {
        if (!valid_variable("RDBUF3", e, fid, vid)) return false;
        const int v = vid - 1;
        if (!held_slot(e, v, jdate, jtime, slot)) return false;
        switch (e.VTYPE[v]) {
            case ZUREAL: return fetch("BUFGET3", fid, vid, layer, e.NLAYS, e.LAYSIZE, slot, 4, buffer);
            case ZUINT: return fetch("BUFGET3I", fid, vid, layer, e.NLAYS, e.LAYSIZE, slot, 4, buffer);
            case ZUDBLE:
            case ZUINT8: return fetch("BUFGET3D", fid, vid, layer, e.NLAYS, e.LAYSIZE, slot, 8, buffer);
            default: zumesg("RDBUF3:  Unsupported variable-type"); return false;
        }
    }
    const int64_t stride = layer >= 1 ? e.LAYSIZE : record_size(e);
    auto* words = static_cast<std::byte*>(buffer);
    const int nvars = bounded_nvars(e.NVARS);
    for (int v = 0; v < nvars; ++v) {
        if (e.VTYPE[v] != ZUREAL) {
            zuwarn("READ3/RDBUF3", jdate, jtime, "ALLVAR3 non-REAL types not supported");
            return false;
        }
        if (!held_slot(e, v, jdate, jtime, slot)) return false;
        if (!fetch("BUFGET3", fid, v + 1, layer, e.NLAYS, e.LAYSIZE, slot, 4, words + v * stride * 4)) return false;
    }
    return true;
}

// ---- The entry of the kind ----

namespace {

// An in-memory file has no file on disk to open.
bool open_buffered(std::string_view, int fid, int, std::string_view, bool (*)(int)) {
    const FileEntry& e = entry(fid);
    zumsg2("Error opening \"BUFFERED\" file " + std::string(e.LNAME.view()));
    zumsg2("File has not yet been created.");
    return false;
}

bool create_buffered(std::string_view, int fid, std::string_view) { return crtbuf3(fid); }

bool report_buffered(const FileEntry&, Text<DESCLEN3>& execid, std::string& opened_as) {
    execid = cstate3.RUNEXECID.view();
    opened_as = "BUFFERED \"file\" opened as ";
    return true;
}

// The texts of a file of this run: its identifier and dates, no program name, blank descriptions.
bool describe_buffered(int, std::string_view) {
    cdesc3.EXEC_ID = cstate3.RUNEXECID.view();
    bdesc3.CDATE = bstate3.INITDATE;
    bdesc3.CTIME = bstate3.INITTIME;
    bdesc3.WDATE = bstate3.INITDATE;
    bdesc3.WTIME = bstate3.INITTIME;
    cdesc3.UPNAM = MISSNAME3;
    for (auto& l : cdesc3.FDESC3D) l.blank();
    for (auto& l : cdesc3.UPDSC) l.blank();
    return true;
}

// The flags of a record are the held step of its slot: (0, 0) once a time-independent file is written,
// the missing pair for a step not held.
bool read_buffered_flags(int fid, int vid, int record, std::span<int> pairs, std::string_view, std::string&) {
    const FileEntry& e = entry(fid);
    const int slot = e.TSTEP == 0 ? 0 : static_cast<int>(((static_cast<int64_t>(record) + 1) % 2 + 2) % 2);
    const int first = vid >= 1 ? vid - 1 : 0;
    for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
        const int v = first + static_cast<int>(i / 2);
        if (v >= MXVARS3) break;
        const Held h = held_of(e, v);
        const Stamp& s = e.TSTEP == 0 || slot == h.slot ? h.p1 : h.p2;
        pairs[i] = s.date;
        pairs[i + 1] = s.time;
    }
    return true;
}

}  // namespace

// Records move whole through rdbuf3 and wrbuf3; flags and variables of files on disk (wrtflag, rdvars,
// wrvars) keep the answers of a kind without them.
constinit const StorageOps buffered_storage = [] {
    StorageOps s = storage_defaults(StorageKind::buffered);
    s.open = open_buffered;
    s.create = create_buffered;
    s.report = report_buffered;
    s.describe = describe_buffered;
    s.read_record = rdbuf3;
    s.write_record = wrbuf3;
    s.read_flags = read_buffered_flags;
    s.on_disk = false;
    s.has_path = false;
    s.always_create = true;
    return s;
}();

}  // namespace ganto
