// Free-text metadata: lines of 80 characters stored as the global text attribute "TEXT_MDATA" of every
// netCDF file created while the convention is on.
#include <netcdf.h>

#include <new>
#include <string>
#include <vector>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"
#include "metadata/conventions.hpp"
#include "records/copy3.hpp"

namespace ganto {

namespace {

constexpr std::size_t LINE = DESCLEN3;
constexpr int64_t MAX_LINES = 999999999;

// The stored lines laid end to end, LINE characters each; text_mlines of them.
std::string text_mdata;
int32_t text_mlines = 0;

// The first LINE characters of a line read from the file, padded with blanks.
std::string first_columns(const std::string& line) {
    std::string s = line.substr(0, std::min(line.size(), LINE));
    s.resize(LINE, ' ');
    return s;
}

// A line that the file contributes: not all blank and not a comment.
bool kept(std::string_view line) { return len_trim(line) > 0 && !iscomment(line); }

// The line left-adjusted, cut or padded to LINE characters.
void append_line(std::string& to, std::string_view line) {
    std::string s(skip_blanks(line).substr(0, std::min(skip_blanks(line).size(), LINE)));
    s.resize(LINE, ' ');
    to += s;
}

void allocation_failure() { zumesg("MODATTS3/INITMTEXT: Allocation failure.  STAT==" + fmt_int(1, 10)); }

std::string read_failure(int status, std::string_view pass, int64_t line) {
    return "MODATTS3/INITMTEXT: STAT=" + fmt_int(status, 9) + "  " + std::string(pass) + " \"TEXT_MDATA\" at line" +
           fmt_int(line, 9) + "  ";
}

// Reads the lines of the unit: counts those kept, or, with to given, stores at most limit of them. False
// after a report when a read fails.
bool read_pass(int unit, std::string_view pass, int64_t& count, std::string* to, int64_t limit) {
    count = 0;
    std::string line;
    for (int64_t n = 1; n <= MAX_LINES; ++n) {
        const int st = unit_read_line(unit, LINE, line, "MODATTS3/INITMTEXT");
        if (st == IO_END) break;
        if (st != IO_OK) {
            zumesg(read_failure(st, pass, n));
            return false;
        }
        const std::string cols = first_columns(line);
        if (!kept(cols)) continue;
        if (to != nullptr) {
            if (count >= limit) break;
            append_line(*to, cols);
        }
        ++count;
    }
    return true;
}

}  // namespace

bool initmtexta() {
    MetadataSwitches& on = metadata_switches_state();
    if (on.textmeta) return true;
    const int unit = getefile("GANTO_TEXTMETA", true, true, "MODATTS3/INITMTEXT");
    if (unit < 0) {
        zumesg("MODATTS3/INITMTEXT:  could not open \"TEXT_MDATA\"");
        return false;
    }
    int64_t counted = 0, stored = 0;
    std::string lines;
    bool ok = read_pass(unit, "counting", counted, nullptr, 0);
    if (ok) {
        try {
            lines.reserve(static_cast<std::size_t>(counted) * LINE);
        } catch (const std::bad_alloc&) {
            allocation_failure();
            ok = false;
        } catch (const std::length_error&) {
            allocation_failure();
            ok = false;
        }
    }
    if (ok) {
        const int st = unit_rewind(unit);
        if (st != IO_OK) {
            zumesg(read_failure(st, "reading", 1));
            ok = false;
        }
    }
    // The file may have changed since it was counted: what is stored is what the second pass read.
    if (ok) ok = read_pass(unit, "reading", stored, &lines, counted);
    unit_close(unit);
    if (!ok) return false;
    text_mdata = std::move(lines);
    text_mlines = static_cast<int32_t>(stored);
    on.textmeta = true;
    return true;
}

bool initmtextt(std::span<const std::string_view> lines) {
    MetadataSwitches& on = metadata_switches_state();
    if (on.textmeta) {
        zumesg("MODATTS3/INITMTEXT: text metadata already active");
        return false;
    }
    std::string stored;
    try {
        stored.reserve(lines.size() * LINE);
    } catch (const std::exception&) {
        allocation_failure();
        return false;
    }
    for (std::string_view l : lines) append_line(stored, l);
    text_mdata = std::move(stored);
    text_mlines = static_cast<int32_t>(lines.size());
    on.textmeta = true;
    return true;
}

void endmtext() {
    text_mdata.clear();
    text_mdata.shrink_to_fit();
    text_mlines = 0;
    metadata_switches_state().textmeta = false;
}

std::string_view text_metadata() { return text_mdata; }

bool setmtext(int fid) {
    if (!file_index(fid, FileIndexNeed::holds_file, "MODATTS3/SETMTEXT")) return false;
    if (!metadata_switches_state().textmeta) {
        zumesg("MODATTS3/SETMTEXT: text metadata not active");
        return false;
    }
    if (change_refused(fid, "SETMTEXT")) return false;
    const FileEntry& e = entry(fid);
    const std::string name = quoted_trimmed(e.LNAME.view());
    if (storage_kind(e) != StorageKind::netcdf) {
        zumesg("MODATTS3/SETMTEXT: Operation not supported:  file  " + name + " not [P]netCDF");
        return false;
    }
    if (e.FTYPE == MPIGRID3) {
        zumesg("MODATTS3/SETMTEXT Error:  PnetCDF Mode not active.");
        return false;
    }
    int st = nc_redef(e.NCID);
    if (st != NC_NOERR) {
        zumesg("MODATTS3/SETMTEXT: Error putting file " + name + " into define mode. STATUS=" + fmt_int(st, 10));
        return false;
    }
    const std::size_t len = static_cast<std::size_t>(text_mlines) * LINE;
    const int put = nc_put_att_text(e.NCID, NC_GLOBAL, "TEXT_MDATA", len, text_mdata.data());
    if (put != NC_NOERR) {
        zumesg("MODATTS3/SETMTEXT: Error putting attribute \"TEXT_MDATA\" to " + name + " STATUS=" + fmt_int(put, 10));
    }
    // Define mode is left also after a failed put, so that the file can go on.
    st = nc_enddef(e.NCID);
    if (st != NC_NOERR) {
        zumesg("MODATTS3/SETMTEXT: Error putting file " + name + " into data mode. STATUS=" + fmt_int(st, 10));
        return false;
    }
    return put == NC_NOERR;
}

}  // namespace ganto
