// One variable's step moved from one file to another through a correction, and the copies under way,
// whose two files their corrections may not change (the rules are at copy3 in records.hpp).
#include "records/copy3.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backends/netcdf_direct.hpp"
#include "backends/storage.hpp"
#include "files/file_identity.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"

namespace ganto {

namespace {

// Sets the direct path's hold or feed for a scope, and clears it on every way out.
template <class T, void (*SET)(T*)>
struct Scoped {
    explicit Scoped(T* p) { SET(p); }
    ~Scoped() { SET(nullptr); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;
};
using Holding = Scoped<HeldRead, hold_direct_reads>;
using Feeding = Scoped<DirectFeed, feed_direct_writes>;

struct Copy {
    int from, to;
    uint64_t from_generation, to_generation;  // of the two slots when the copy began
    bool correcting;
};
std::vector<Copy> copies;  // the innermost last

std::string file_name(int fid) {
    return file_index(fid, FileIndexNeed::in_table) ? std::string(entry(fid).LNAME.trimmed()) : "?";
}

// Whether the slot still holds the file it held at that generation.
bool holds_same_file(int fid, uint64_t generation) {
    return file_index(fid, FileIndexNeed::in_table) && slot_generation(fid) == generation;
}

// Whether one of the two slots of a copy whose correction runs is a slot that matches. A slot that a
// shut-down has freed, or that another file has taken since, is not the copy's.
template <class Match>
bool correcting_slot(const Match& match) {
    for (const Copy& c : copies) {
        if (!c.correcting) continue;
        for (const auto& [f, generation] : {std::pair{c.from, c.from_generation}, std::pair{c.to, c.to_generation}}) {
            if (holds_same_file(f, generation) && match(f)) return true;
        }
    }
    return false;
}

std::string refusal(const std::string& name) {
    return "File " + name + " is being copied by COPY3, whose correction may not change it";
}

}  // namespace

CopyUnderWay::CopyUnderWay(int from, int to) : copy_(copies.size()) {
    copies.push_back({from, to, slot_generation(from), slot_generation(to), false});
}

CopyUnderWay::~CopyUnderWay() { copies.pop_back(); }

bool CopyUnderWay::output_kept() const {
    const Copy& c = copies[copy_];
    return holds_same_file(c.to, c.to_generation);
}

CorrectionRunning::CorrectionRunning() : copy_(copies.size()), was_(copy_ > 0 && copies.back().correcting) {
    if (copy_ > 0) copies.back().correcting = true;
}

CorrectionRunning::~CorrectionRunning() {
    if (copy_ > 0 && copy_ <= copies.size()) copies[copy_ - 1].correcting = was_;
}

bool change_refused(int fid, std::string_view caller, int jdate, int jtime) {
    if (!correcting_slot([fid](int f) { return f == fid || same_file(slot_file(f), slot_file(fid)); })) return false;
    zuwarn(caller, jdate, jtime, refusal(file_name(fid)));
    return true;
}

bool close_refused(int fid) {
    // A slot that only reads the file changes nothing as it closes, unless it is one of the copy's own.
    const bool writes = file_index(fid, FileIndexNeed::in_table) && !entry(fid).READONLY;
    if (!correcting_slot(
            [fid, writes](int f) { return f == fid || (writes && same_file(slot_file(f), slot_file(fid))); })) {
        return false;
    }
    zuwarn("CLOSE3", 0, 0, refusal(file_name(fid)));
    return true;
}

bool open_refused(const std::string& path, std::string_view lname) {
    if (!correcting_slot([&path](int f) { return same_file(slot_file(f), file_identity_at(path)); })) return false;
    zuwarn("OPEN3", 0, 0, refusal(std::string(trim_blanks(lname))));
    return true;
}

CopyResult copy3(std::string_view from, std::string_view to, std::string_view vname, int layer, int jdate, int jtime,
                 void* buffer, ValueFix& fix) {
    const std::string_view var = trim_blanks(vname);
    const int in = name2fid(from);
    const int out = name2fid(to);
    if (in >= 1 && (same_text(var, ALLVAR3) || !is_gridded(entry(in).FTYPE))) {
        zuwarn("COPY3", jdate, jtime,
               "File " + std::string(trim_blanks(from)) + ", variable " + std::string(var) +
                   ": only one variable of a gridded file is copied");
        return CopyResult::read_failed;
    }
    // The values move piece by piece only into a file the direct path writes, and never within one file.
    const bool piecewise = in >= 1 && out >= 1 && in != out && direct_writable(out) && !direct_same_file(in, out);
    const CopyUnderWay copying(in, out);
    HeldRead held;
    {
        const Holding holding(piecewise ? &held : nullptr);
        if (!read3(from, vname, layer, jdate, jtime, buffer)) return CopyResult::read_failed;
    }
    // The values the read put into the buffer: counted before a correction runs, since a shut-down from
    // inside it lets another file take the input's slot.
    const FileEntry& e = entry(in);
    const auto values = static_cast<std::size_t>(int64_t{e.NCOLS} * e.NROWS * (layer == ALLLAYERS3 ? e.NLAYS : 1));
    // Whether a shut-down from inside the correction has closed the output. Another file may have taken its
    // slot since, even under its name: nothing more is written then.
    auto output_closed = [&] {
        if (out < 1 || copying.output_kept()) return false;
        zuwarn("COPY3", jdate, jtime,
               "File " + std::string(trim_blanks(to)) + " was closed while variable " + std::string(var) +
                   " was copied; the copy stopped");
        return true;
    };
    {
        const CorrectionRunning running;
        fix.begin();
    }
    if (!held.held) {
        {
            const CorrectionRunning running;
            fix.apply(buffer, 0, values);
        }
        if (output_closed()) return CopyResult::write_failed;
        return write3(to, vname, jdate, jtime, buffer) ? CopyResult::done : CopyResult::write_failed;
    }
    if (output_closed()) return CopyResult::write_failed;
    DirectFeed fed;
    fed.read = held;
    fed.buffer = buffer;
    fed.fix = &fix;
    bool ok = false;
    {
        const Feeding feeding(&fed);
        ok = write3(to, vname, jdate, jtime, buffer);
    }
    if (output_closed()) return CopyResult::write_failed;
    if (ok && !fed.consumed) {
        // A write that took its values from somewhere else than the direct path would have written the
        // buffer, which holds nothing.
        zuwarn("COPY3", jdate, jtime,
               "Variable " + std::string(var) + " of file " + std::string(trim_blanks(to)) +
                   " was written without its values");
        return CopyResult::write_failed;
    }
    if (fed.changed != 0) {
        // Something other than the library changed a file while its values passed: nothing more was written.
        zuwarn("COPY3", jdate, jtime,
               "File " + file_name(fed.changed) + " changed while variable " + std::string(var) +
                   " was copied; the copy stopped");
        if (fed.changed == out) return CopyResult::write_failed;
    }
    if (fed.source_failed || fed.changed != 0) {
        zumesg("Error reading variable \"" + std::string(var) + "\" from file \"" + std::string(trim_blanks(from)) +
               "\"");
        return CopyResult::read_failed;
    }
    return ok ? CopyResult::done : CopyResult::write_failed;
}

}  // namespace ganto
