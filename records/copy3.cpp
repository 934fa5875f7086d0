// One variable's step moved from one file to another through a correction (see records.hpp), and the
// copies under way, whose two files their corrections may not change (see copy3.hpp).
#include "records/copy3.hpp"

#include <string>
#include <vector>

#include "backends/netcdf_direct.hpp"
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
    bool correcting;
};
std::vector<Copy> copies;  // the innermost last

std::string file_name(int fid) { return valid_fid(fid) ? std::string(entry(fid).LNAME.trimmed()) : "?"; }

}  // namespace

CopyUnderWay::CopyUnderWay(int from, int to) { copies.push_back({from, to, false}); }

CopyUnderWay::~CopyUnderWay() { copies.pop_back(); }

CorrectionRunning::CorrectionRunning() : copy_(copies.size()), was_(copy_ > 0 && copies.back().correcting) {
    if (copy_ > 0) copies.back().correcting = true;
}

CorrectionRunning::~CorrectionRunning() {
    if (copy_ > 0 && copy_ <= copies.size()) copies[copy_ - 1].correcting = was_;
}

bool change_refused(int fid, std::string_view caller, int jdate, int jtime) {
    for (const Copy& c : copies) {
        if (!c.correcting) continue;
        for (const int f : {c.from, c.to}) {
            if (f != fid && !direct_same_file(f, fid)) continue;
            zuwarn(caller, jdate, jtime,
                   "File " + file_name(fid) + " is being copied by COPY3, whose correction may not change it");
            return true;
        }
    }
    return false;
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
    {
        const CorrectionRunning running;
        fix.begin();
    }
    if (!held.held) {
        const FileEntry& e = entry(in);
        const int64_t layers = layer == ALLLAYERS3 ? e.NLAYS : 1;
        {
            const CorrectionRunning running;
            fix.apply(buffer, 0, static_cast<std::size_t>(int64_t{e.NCOLS} * e.NROWS * layers));
        }
        return write3(to, vname, jdate, jtime, buffer) ? CopyResult::done : CopyResult::write_failed;
    }
    DirectFeed fed;
    fed.read = held;
    fed.buffer = buffer;
    fed.fix = &fix;
    bool ok = false;
    {
        const Feeding feeding(&fed);
        ok = write3(to, vname, jdate, jtime, buffer);
    }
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
