// Metadata conventions of created netCDF files: the process-wide switches, the helpers the conventions
// share, and the entries of each convention.
#pragma once

#include <cstdint>
#include <string_view>

namespace ganto {

// ---- Switches ----
// One per convention; false at load, and nothing resets them at shut-down. crtfil3 reads their settings
// at its first creation and calls the writer of each convention that is on for every netCDF file it creates.
struct MetadataSwitches {
    bool cfmeta = false;     // CF-1.0 grid mapping and coordinates
    bool plovmeta = false;   // the model-run record
    bool vornemeta = false;  // the product record: reserved, never on
    bool textmeta = false;   // free text
    bool matxmeta = false;   // the grid pair of matrix files
};
MetadataSwitches& metadata_switches_state();

// ---- Shared helpers ----
// Turns CF-1.0 metadata on.
void initcf();
// 1 (yes), 0 (no) or MISSINT3 from the first letter of the text (after leading blanks; a leading "." is
// skipped): Y, y, T, t give 1; N, n, F, f give 0.
int32_t str2log(std::string_view text);
// str2log of the environment variable's value (MISSINT3 when undefined or empty); eflag is left as passed.
int32_t envlog(std::string_view name, std::string_view desc, bool& eflag);
// Whether the line is a comment: after leading blanks it starts with "!", "#", "$" or "//".
bool iscomment(std::string_view line);
// Whether two doubles differ beyond the tolerance of grid comparisons.
bool dblerr(double p, double q);

// ---- Writers called by crtfil3 for each file it creates, each while its switch is on ----
bool setcf1(int fid);
bool setplov1(int fid);
bool setvorne1(int fid);
bool setmtext(int fid);

// ---- Start entries read by crtfil3's first creation for a setting other than "NONE" ----
bool initplova();
bool initvornea();
bool initmtexta();

}  // namespace ganto
