// The switches of the metadata conventions, the helpers they share, and the conventions' place in file
// creation: the settings read at the first creation, the writers called in order for each created file.
#include "metadata/conventions.hpp"

#include <netcdf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "ganto/metadata.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"

namespace ganto {

MetadataSwitches& metadata_switches_state() {
    static MetadataSwitches switches;
    return switches;
}

void initcf() { metadata_switches_state().cfmeta = true; }

int32_t str2log(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return MISSINT3;
    text.remove_prefix(first);
    char c = text[0];
    if (c == '.') c = text.size() > 1 ? text[1] : ' ';
    switch (c) {
        case 'Y':
        case 'y':
        case 'T':
        case 't': return 1;
        case 'N':
        case 'n':
        case 'F':
        case 'f': return 0;
        default: return MISSINT3;
    }
}

int32_t envlog(std::string_view name, std::string_view desc, bool&) {
    std::array<char, PATHLEN3> value{};
    int status = 0;
    envstr(name, desc, " ", value, status);
    return str2log(std::string_view(value.data(), value.size()));
}

bool iscomment(std::string_view line) {
    const std::size_t first = line.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    line.remove_prefix(first);
    return line[0] == '!' || line[0] == '#' || line[0] == '$' || line.starts_with("//");
}

bool dblerr(double p, double q) {
    if (p == q) return false;                                 // infinities of one sign included
    if (!std::isfinite(p) || !std::isfinite(q)) return true;  // a NaN agrees with nothing
    // The tolerances are single-precision constants widened to double.
    const double eps = static_cast<double>(1.0E-10F);
    double floor = static_cast<double>(1.0E-5F);
    // Beyond 2^500 the squares could overflow: both values are scaled by 2^-600 first, a power of two that
    // changes no answer (only a value too small to count beside the other loses digits). The floor, scaled
    // likewise, is too small to count beside the squares.
    if (std::max(std::fabs(p), std::fabs(q)) > 0x1p500) {
        p *= 0x1p-600;
        q *= 0x1p-600;
        floor = 0.0;
    }
    const double d = p - q;
    return d * d > eps * ((p * p + q * q) + floor);
}

void metadata_switches() {
    int status = 0;
    const bool cf = envyn("GANTO_CFMETA", "Generate CF-convention metadata or not?", false, status);
    if (status > 0) {
        zumsg2("Bad environment vble \"GANTO_CFMETA\"");
    } else if (cf) {
        initcf();
    }
    // The text lookups have no failing status; a value other than "NONE" starts its convention, which
    // logs why it could not.
    auto setting = [](std::string_view name, std::string_view desc) {
        std::array<char, PATHLEN3> value{};
        int st = 0;
        envstr(name, desc, "NONE", value, st);
        std::string v(trim_blanks(std::string_view(value.data(), value.size())));
        upcase(v);
        return v != "NONE";
    };
    if (setting("GANTO_PLOVMETA", "File for PLOV-convention metadata, \"ENV\", or \"NONE\"?")) initplova();
    if (setting("GANTO_VORNEMETA", "File for VORNE-convention metadata or \"NONE\"?")) initvornea();
    // "te4xt" is the prompt's own spelling.
    if (setting("GANTO_TEXTMETA", "File for unstructured-te4xt metadata or \"NONE\"?")) initmtexta();
}

bool write_metadata(int fid) {
    const MetadataSwitches& on = metadata_switches_state();
    const FileEntry& e = entry(fid);
    // Kept before the writers run: a writer that abandons the dataset frees the slot.
    const int ncid = e.NCID;
    auto failed = [&](std::string_view msg) {
        // The writer has reported its own failure, with netCDF's status where netCDF failed: this line
        // claims none. The dataset is aborted here only while it is still this slot's and open: a writer
        // that reported its own netCDF failure through zuabort has abandoned it already.
        int format = 0;
        const bool alive = e.NCID == ncid && nc_inq_format(ncid, &format) == NC_NOERR;
        zurefuse(alive ? ncid : -1, msg);
        return false;
    };
    if (on.cfmeta && !setcf1(fid)) return failed("Error with CF metadata");
    if (on.plovmeta && !setplov1(fid)) return failed("Error with PLOV metadata");
    if (on.vornemeta) setvorne1(fid);  // reserved: its answer is not used
    if (on.textmeta && !setmtext(fid)) return failed("Error with TEXT metadata");
    return true;
}

std::string modatts_tag(std::string_view word) {
    std::string tag = "MODATTS3/" + std::string(word);
    if (tag.size() < 24) tag.resize(24, ' ');
    return tag;
}

std::string not_yet_open(std::string_view name) { return "File " + quoted_trimmed(name) + " not yet open"; }
std::string not_netcdf(std::string_view name) { return "File " + quoted_trimmed(name) + " not netCDF"; }
std::string pnetcdf_unsupported(std::string_view name) {
    return "Unsupported call for PnetCDF file " + quoted_trimmed(name);
}

}  // namespace ganto
