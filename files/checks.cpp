// Checks of file descriptions: the current description before a file is created from it (ckdesc3), the
// entry of a netCDF file just opened (ckfile3), and legal variable names (ckname).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_map>

#include "files/filetable.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"

namespace ganto {

namespace {

constexpr std::size_t MESSAGE_LEN = 256;  // messages are composed in a line of this length

// A UTM zone may be off a whole number by the single-precision value nearest 0.01; a polar
// stereographic pole flag off +-1 by the single-precision value nearest 1.0E-5.
constexpr double ZONE_TOLERANCE = static_cast<double>(0.01f);
constexpr double POLE_TOLERANCE = static_cast<double>(1.0E-5f);
constexpr double FIRST_ZONE = 0.9;
constexpr double LAST_ZONE = 60.1;

// The grid type that only the check of opened files accepts.
constexpr int GDTYP_OPENED_ONLY = 11;

// The GANTO_CHECK_HEADERS switch of one routine, read on that routine's first call.
struct HeaderSwitch {
    FirstCall first;
    bool on = false;
};
HeaderSwitch ckdesc3_switch;
HeaderSwitch ckfile3_switch;

// The switch; at the first call, lead (when given) is logged before the lookup.
bool header_checks(HeaderSwitch& sw, std::string_view caller, std::string_view lead = {}) {
    if (sw.first.first()) {
        if (!lead.empty()) zumsg2(lead);
        int status = 0;
        sw.on = envyn("GANTO_CHECK_HEADERS", "Perform file-header checks?", false, status);
        if (status > 0) {
            zuwarn(caller, 0, 0, "Invalid value for environment vble \"GANTO_CHECK_HEADERS\"");
            sw.on = false;
        }
    }
    return sw.on;
}

// A message as the log can hold it: cut to the message line, and with no zero bytes (a name field never
// written holds them; it shows as blanks).
std::string cut(std::string s) {
    if (s.size() > MESSAGE_LEN) s.resize(MESSAGE_LEN);
    return log_text(s);
}


bool is_latitude(double v) { return !(v < -90.0 || v > 90.0); }
bool is_longitude(double v) { return !(v < -180.0 || v > 180.0); }

bool same_name(const Text<NAMELEN3>& a, const Text<NAMELEN3>& b) { return a.c == b.c; }

// Where the findings of one check go. The description check logs every failure as a line and goes on;
// the check of an opened file warns about the first failure and stops there.
class Findings {
public:
    Findings(std::string_view file, bool first_only) : file_(trim_blanks(file)), first_only_(first_only) {}

    const std::string& file() const { return file_; }
    bool failed() const { return failed_; }

    // A failed check. True when the checks go on.
    bool fail(const std::string& msg, std::string_view caller = "CKFILE3") {
        failed_ = true;
        if (first_only_) {
            zuwarn(caller, 0, 0, cut(msg));
            return false;
        }
        zumsg2(cut(msg));
        return true;
    }
    // A finding that is only a warning.
    void note(const std::string& msg) {
        if (first_only_) {
            zuwarn("CKFILE3", 0, 0, cut(msg));
        } else {
            zumsg2(cut(msg));
        }
    }

    // Message forms.
    std::string for_file() const { return "  for file " + quoted(file_); }
    std::string in_file() const { return "  in file " + quoted(file_); }
    std::string count(std::string_view text, int64_t value, const std::string& tail) const {
        return std::string(text) + fmt_int(value, 10) + tail;
    }
    std::string value(std::string_view text, double v) const {
        return std::string(text) + fmt_gen(v, 14, 7) + in_file();
    }
    std::string bad_type(int32_t vtype, std::string_view name) const {
        return "Illegal data type " + fmt_int(vtype, 10) + "  for variable " + quoted(name) + " in file " +
               quoted(file_);
    }
    std::string duplicate(std::string_view table, int v, std::string_view later, int u,
                          std::string_view earlier) const {
        const std::string t(table);
        return "Variable name " + t + "(" + fmt_int(v, 5) + "  ) = " + quoted(later) + " duplicates " + t + "(" +
               fmt_int(u, 5) + "  ) = " + quoted(earlier) + " in file " + quoted(file_);
    }

private:
    std::string file_;
    bool first_only_;
    bool failed_ = false;
};

// How the dimension check of the file type ended.
enum class TypeResult { go_on, no_more_checks, illegal };

// The dimensions of the file type. The check of an opened file also wants a boundary thickness for
// event files, and it allows boundaries only half as wide.
template <class D>
TypeResult check_dimensions(Findings& f, const D& d, std::span<const Text<NAMELEN3>> names, bool opened) {
    const auto positive = [&](int32_t v, std::string_view text) {
        return v > 0 || f.fail(f.count(text, v, f.for_file()));
    };
    switch (d.FTYPE) {
        case DGRAPH3:
        case DCTNRY3:
            return TypeResult::no_more_checks;
        case CUSTOM3:
            positive(d.NCOLS, "Bad blob-size NCOLS");
            break;
        case GRDDED3:
        case GRDATT3:
        case MPIGRID3:
            (void)(positive(d.NCOLS, "Bad NCOLS") && positive(d.NROWS, "Bad NROWS"));
            break;
        case PTRFLY3: {
            if (!(positive(d.NCOLS, "Bad NCOLS") && positive(d.NROWS, "Bad NROWS"))) break;
            for (std::string_view name : {"AIR_LAT", "AIR_LON", "AIR_ELV"}) {
                if (index1(name, d.NVARS, names) > 0) continue;
                const std::string msg =
                    "Variable " + std::string(name) + " not found in PTRFLY3-type file " + quoted(f.file());
                if (!f.fail(msg, name == "AIR_ELV" ? "CKFILE" : "CKFILE3")) break;
            }
            break;
        }
        case BNDARY3: {
            if (!(positive(d.NCOLS, "Bad NCOLS") && positive(d.NROWS, "Bad NROWS"))) break;
            const int64_t smaller = std::min<int64_t>(d.NCOLS, d.NROWS);
            const int64_t widest = opened ? smaller / 2 : smaller + 1;
            const int64_t width = std::abs(static_cast<int64_t>(d.NTHIK));
            if (width > widest) f.fail(f.count("Bad boundary width NTHIK", d.NTHIK, f.for_file()));
            break;
        }
        case IDDATA3:
            positive(d.NROWS, "Bad max site count NROWS");
            break;
        case PROFIL3:
            (void)(positive(d.NROWS, "Bad max site count NROWS") && positive(d.NCOLS, "Bad max level count NCOLS"));
            break;
        case GRNEST3:
            (void)(positive(d.NCOLS, "Bad max cell-count NCOLS") && positive(d.NROWS, "Bad max nest count NROWS"));
            break;
        case SMATRX3:
            // "matrux" in the description check's text is kept exactly as it stands.
            (void)(positive(d.NCOLS, "Bad max matrix coeff-count NCOLS") &&
                   positive(d.NROWS, opened ? "Bad matrix NROWS" : "Bad matrux NROWS") &&
                   positive(d.NTHIK, "Bad full-matrix col-count NTHIK"));
            break;
        case KFEVNT3:
            (void)(positive(d.NCOLS, "Bad NCOLS") && positive(d.NROWS, "Bad NROWS") &&
                   (!opened || positive(d.NTHIK, "Bad NTHIK")));
            break;
        default:
            return TypeResult::illegal;
    }
    return TypeResult::go_on;
}

constexpr std::string_view XY = "Bad X-Y origin";
constexpr std::string_view ORIGIN = "Bad grid origin";
constexpr std::string_view ALPHA = "Bad PROJ-ALPHA";
constexpr std::string_view BETA = "Bad PROJ-BETA";
constexpr std::string_view GAMMA = "Bad PROJ-GAMMA";
constexpr std::string_view CELL = "Bad grid cell size";

template <class D>
bool grid_by_type(Findings& f, const D& d, bool opened);

// The map projection and horizontal grid. False when the checks end here.
template <class D>
bool check_grid(Findings& f, const D& d, bool opened) {
    if (!grid_by_type(f, d, opened)) return false;
    // No parameter may be NaN, whichever the grid type examines: NaN passes every range test.
    struct Param {
        double v;
        std::string_view text;
    };
    const Param params[] = {{d.P_ALP, ALPHA}, {d.P_BET, BETA},   {d.P_GAM, GAMMA},
                            {d.XCENT, XY},    {d.YCENT, XY},     {d.XORIG, ORIGIN},
                            {d.YORIG, ORIGIN}, {d.XCELL, CELL},  {d.YCELL, CELL}};
    for (const Param& p : params) {
        if (std::isnan(p.v) && !f.fail(f.value(p.text, p.v))) return false;
    }
    return true;
}

// The tests of the grid type's row. False when the checks end here.
template <class D>
bool grid_by_type(Findings& f, const D& d, bool opened) {
    const auto lat = [&](double v, std::string_view text) { return is_latitude(v) || f.fail(f.value(text, v)); };
    const auto lon = [&](double v, std::string_view text) { return is_longitude(v) || f.fail(f.value(text, v)); };
    const auto alpha_to_beta = [&] { return !(d.P_ALP > d.P_BET || d.P_BET > 90.0) || f.fail(f.value(BETA, d.P_BET)); };
    const auto zone = [&] {
        const double a = d.P_ALP;
        const bool bad = a < FIRST_ZONE || a > LAST_ZONE || std::fabs(a - std::round(a)) > ZONE_TOLERANCE;
        return !bad || f.fail(f.value(ALPHA, a));
    };
    const auto pole = [&] {
        const double a = d.P_ALP;
        const bool good = opened ? (a == 1.0 || a == -1.0) : !(std::fabs(std::fabs(a) - 1.0) > POLE_TOLERANCE);
        return good || f.fail(f.value(ALPHA, a));
    };

    switch (d.GDTYP) {
        case GDGEO3:
            return lon(d.XORIG, ORIGIN) && lat(d.YORIG, ORIGIN);
        case GDLCC3:
        case GDCONIC3:
            return lon(d.XCENT, XY) && lat(d.YCENT, XY) && lat(d.P_ALP, ALPHA) && alpha_to_beta() &&
                   lon(d.P_GAM, GAMMA);
        case GDGMERC3:
            return lon(d.XCENT, XY) && lat(d.YCENT, XY) && lat(d.P_ALP, ALPHA) && lon(d.P_BET, BETA) &&
                   lon(d.P_GAM, GAMMA);
        case GDGSTER3:
            return lon(d.XCENT, XY) && lat(d.YCENT, XY) && lat(d.P_ALP, ALPHA) && lon(d.P_BET, BETA) &&
                   (!opened || lon(d.P_GAM, GAMMA));
        case GDUTM3:
            return zone();
        case GDPSTER3:
            return lon(d.XCENT, XY) && lat(d.YCENT, XY) && pole() && lat(d.P_BET, BETA) && lon(d.P_GAM, GAMMA);
        case GDEMERC3:
            return lon(d.XCENT, XY) && lat(d.YCENT, XY) && lat(d.P_ALP, ALPHA) && lon(d.P_GAM, GAMMA);
        case GDTMERC3:
            return lon(d.XCENT, XY) && lat(d.YCENT, XY) && (!opened || lat(d.P_ALP, ALPHA)) && lon(d.P_GAM, GAMMA);
        case GDCENTER3:
            if (opened) return lat(d.P_ALP, ALPHA) && lon(d.P_GAM, GAMMA);
            return lon(d.XCENT, XY) && lat(d.YCENT, XY) && lat(d.P_ALP, ALPHA) && lon(d.P_GAM, GAMMA);
        case MISSINT3:
            f.note(f.count("WARNING:  Horizontal grid/coordinate type:", d.GDTYP, "") + "  \"MISSING\"  in file " +
                   quoted(f.file()));
            return true;
        default:
            if (opened && d.GDTYP == GDTYP_OPENED_ONLY) {
                return lon(d.XCENT, XY) && lat(d.YCENT, XY) && lon(d.P_GAM, GAMMA);
            }
            return f.fail(f.count("Illegal horizontal grid/coordinate type:", d.GDTYP, f.in_file()));
    }
}

// Layer levels 2 to min(NLAYS, MXLAYERS3) + 1 must go on in the direction that levels 1 and 2 set:
// strictly up in a rising column, never up in any other. False when the checks end here.
bool check_levels(Findings& f, int32_t nlays, const std::array<float, MXLAYERS3 + 1>& levels) {
    const int n = std::min<int32_t>(nlays, MXLAYERS3);
    if (n < 2) return true;
    const bool rising = levels[0] < levels[1];
    for (int k = 2; k <= n; ++k) {
        const float lo = levels[static_cast<std::size_t>(k - 1)];
        const float hi = levels[static_cast<std::size_t>(k)];
        const bool good = rising ? lo < hi : !(lo < hi);
        if (!good && !f.fail(f.count("Bad layer monotonicity at layer", k, f.in_file()))) return false;
    }
    return true;
}

bool known_vgtyp(int32_t vgtyp) { return vgtyp >= VGSIGA3 && vgtyp <= VGHYBB3; }

std::string missing_vgtyp(const Findings& f, int32_t vgtyp) {
    return f.count("WARNING:  Vertical grid/coordinate type:", vgtyp, "") + "  \"MISSING\" in file " + quoted(f.file());
}

}  // namespace

bool ckname(std::string_view name) {
    const std::string_view s = trim_blanks(name);
    if (s.empty()) return false;
    const auto first_ok = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '$' || c == '_' || c == '#' || c == '@';
    };
    if (!first_ok(s[0])) return false;
    return std::all_of(s.begin() + 1, s.end(), [&](char c) { return first_ok(c) || (c >= '0' && c <= '9'); });
}

bool ckdesc3(std::string_view fname) {
    const bool checks = header_checks(ckdesc3_switch, "CKDESC3", " ");

    const Bdesc3& d = bdesc3;
    const Cdesc3& c = cdesc3;
    Findings f(fname, false);
    const int nvars = bounded_nvars(d.NVARS);
    // A name as messages show it: zero bytes (a field never written) count as blanks.
    const auto name_of = [&](int v) {
        return std::string(trim_blanks(log_text(c.VNAME3D[static_cast<std::size_t>(v - 1)].view())));
    };

    // Always: a count that is not negative, and no name twice. A count beyond the table is refused by the
    // creation's own bound; its names are not searched.
    if (d.NVARS < 0) {
        f.fail(f.count("Illegal negative number of variables:", d.NVARS, f.for_file()));
    } else if (d.NVARS <= MXVARS3) {
        // Each repeated name once, at its second use: names never written repeat by the thousand.
        struct Use {
            int first;
            bool reported;
        };
        std::unordered_map<std::string_view, Use> seen;
        seen.reserve(static_cast<std::size_t>(nvars));
        for (int v = 1; v <= nvars; ++v) {
            const auto [it, added] = seen.try_emplace(c.VNAME3D[static_cast<std::size_t>(v - 1)].view(), Use{v, false});
            if (added || it->second.reported) continue;
            it->second.reported = true;
            f.fail(f.duplicate("VNAME3D", v, name_of(v), it->second.first, name_of(it->second.first)));
        }
    }

    if (checks) {
        const TypeResult type = check_dimensions(f, d, std::span<const Text<NAMELEN3>>(c.VNAME3D), false);
        if (type == TypeResult::illegal) {
            zuwarn("CKDESC3", 0, 0, cut(f.count("Illegal file type:", d.FTYPE, f.for_file())));
            return false;
        }
        if (type == TypeResult::go_on) {
            // Variables.
            if (d.NVARS == 0) f.note(f.count("WARNING:  number of variables:", 0, f.for_file()));
            const int checked = d.NVARS <= MXVARS3 ? nvars : 0;  // the same bound as for the names
            for (int v = 1; v <= checked; ++v) {
                const auto i = static_cast<std::size_t>(v - 1);
                const std::string name = name_of(v);
                if (!ckname(c.VNAME3D[i])) {
                    f.fail("Illegal variable name " + quoted(name) + " in file " + f.file() + "\"");
                }
                if (indexint1(d.VTYPE[i], static_cast<int>(zutypes.size()), zutypes) == 0) {
                    f.fail(f.bad_type(d.VTYPE[i], name));
                }
                if (trim_blanks(c.UNITS[i]).empty() || c.UNITS[i][0] == '\0') {
                    f.fail("No UNITS specifier for variable " + quoted(name) + " in file " + quoted(f.file()));
                }
            }

            check_grid(f, d, false);

            // Vertical grid.
            bool vertical = true;
            if (d.NLAYS <= 0 && d.FTYPE != KFEVNT3) {
                f.fail(f.count("Illegal vertical layer dimension:", d.NLAYS, f.in_file()));
                vertical = false;
            } else if (d.NLAYS == 1) {
                vertical = false;
            }
            if (vertical) {
                if (known_vgtyp(d.VGTYP)) {
                    check_levels(f, d.NLAYS, d.VGLVS);
                } else if (d.VGTYP == MISSINT3) {
                    f.note(missing_vgtyp(f, d.VGTYP));
                    check_levels(f, d.NLAYS, d.VGLVS);
                } else {
                    f.fail(f.count("Unknown vertical grid/coordinate type:", d.VGTYP, f.in_file()));
                }
            }
        }
    }

    if (f.failed()) {
        zuwarn("CKDESC", 0, 0, "Bad file description found");
        return false;
    }
    return true;
}

bool ckfile3(int fid) {
    // The switch is read at the first call, whatever the slot.
    const bool checks = header_checks(ckfile3_switch, "CKFILE3");
    if (!file_index(fid, FileIndexNeed::holds_file, "CKFILE3")) return false;
    if (!checks) return true;

    const FileEntry& e = entry(fid);
    Findings f(e.LNAME.view(), true);
    const std::span<const Text<NAMELEN3>> names(e.VLIST3D);

    const TypeResult type = check_dimensions(f, e, names, true);
    if (type == TypeResult::no_more_checks) return true;
    if (type == TypeResult::illegal) {
        f.fail(f.count("Illegal file type:", e.FTYPE, f.for_file()));
        return false;
    }
    if (f.failed()) return false;

    // Variables.
    if (e.NVARS < 0) return f.fail(f.count("Illegal number of variables:", e.NVARS, f.for_file()));
    if (e.NVARS == 0) f.note(f.count("WARNING:  number of variables:", 0, f.for_file()));
    const int nvars = bounded_nvars(e.NVARS);
    for (int v = 1; v <= nvars; ++v) {
        const auto i = static_cast<std::size_t>(v - 1);
        const Text<NAMELEN3>& name = e.VLIST3D[i];
        if (!ckname(name)) {
            return f.fail("Illegal variable name " + quoted(name.view()) + " in file " + f.file());
        }
        if (indexint1(e.VTYPE[i], static_cast<int>(zutypes.size()), zutypes) == 0) {
            return f.fail(f.bad_type(e.VTYPE[i], name.trimmed()));
        }
        for (int u = 1; u < v; ++u) {
            const Text<NAMELEN3>& earlier = e.VLIST3D[static_cast<std::size_t>(u - 1)];
            if (same_name(earlier, name)) {
                return f.fail(f.duplicate("VLIST3D", v, name.trimmed(), u, earlier.trimmed()));
            }
        }
    }

    if (!check_grid(f, e, true)) return false;

    // Vertical grid: the levels first, whatever the vertical grid type.
    if (e.NLAYS <= 0) {
        if (e.FTYPE == KFEVNT3) return true;
        return f.fail(f.count("Illegal vertical layer dimension:", e.NLAYS, f.in_file()));
    }
    if (e.NLAYS == 1) return true;
    if (!check_levels(f, e.NLAYS, e.VGLVS)) return false;
    if (e.VGTYP == MISSINT3) {
        f.note(missing_vgtyp(f, e.VGTYP));
        return true;
    }
    if (known_vgtyp(e.VGTYP)) return true;
    return f.fail(f.count("Unknown vertical grid/coordinate type:", e.VGTYP, f.in_file()));
}

}  // namespace ganto
