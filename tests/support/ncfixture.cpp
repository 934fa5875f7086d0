/*
 * Builds netCDF fixture files as CDL text and provides the log and fact helpers that the tests
 * share. all_lines turns a Fixture's fields into keyed Line records for dimensions, variables,
 * globals and data; dictionary files take a fixed schema instead. edited applies the set and drop
 * edits, and cdl() writes the sections in CDL order; write passes the text through ncgen. The log
 * helpers find case markers and verified or MISMATCH lines. report_fact and read_facts carry "@
 * key=value" lines from a child's standard output to the parent, and run_logged starts the library
 * in a child before running a test body.
 */
#include "support/ncfixture.hpp"

#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/test_support.hpp"

namespace ganto::testkit {

namespace {

// One line of the CDL text: its key, the variable it belongs to (empty for globals and dimensions) and its
// section.
enum class Part { dims, vars, globals, data };
// Keys take the forms "dim NAME", a variable's name for its declaration, "VAR:att" for its
// attributes, ":NAME" for a global, and "data VAR". owner links each attribute or data line to its
// variable, so dropping the variable drops them as well.
struct Line {
    std::string key;
    std::string owner;
    Part part;
    std::string text;  // the value, or the whole declaration
};

std::string int_list(const std::vector<int>& values) {
    std::string s;
    for (std::size_t i = 0; i < values.size(); ++i) s += (i ? ", " : "") + std::to_string(values[i]);
    return s;
}

std::string real_text(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    std::string s(buf);
    // %g prints 3.0 as "3", which ncgen would read as an integer. A '.' is added unless the text
    // already holds '.', an exponent 'e', or the 'n' of nan or inf: 12000 becomes "12000.".
    if (s.find_first_of(".en") == std::string::npos) s += ".";
    return s;
}

// Seventeen digits give back the same double and nine the same float. The "f" suffix makes ncgen
// store the attribute as a float.
std::string double_text(double v) { return real_text(v, 17); }
std::string float_text(float v) { return real_text(static_cast<double>(v), 9) + "f"; }

// The result always holds MXDLINES3 lines of DESCLEN3 characters each. Given lines are cut or
// padded, and missing lines are blank.
std::string lines_text(const std::vector<std::string>& lines) {
    std::string s;
    for (int i = 0; i < MXDLINES3; ++i) {
        s += padded(i < static_cast<int>(lines.size()) ? lines[static_cast<std::size_t>(i)] : "", DESCLEN3);
    }
    return s;
}

bool time_stepped(const Fixture& f) { return f.ftype == KFEVNT3 || f.tstep > 0; }

struct Layout {
    std::vector<std::pair<std::string, int>> dims;                      // after TSTEP, DATE-TIME, LAY, VAR
    std::vector<std::pair<std::string, std::string>> hdrvars;           // declaration after the type
    std::string vardims;                                                // of a data variable
};

Layout layout_of(const Fixture& f) {
    // With nthik 1, ncols 10 and nrows 8, the perimeter is 2*1*(10+8+2) = 40. abs makes a negative
    // thickness give the same size.
    const int perim = 2 * std::abs(f.nthik) * (f.ncols + f.nrows + 2 * f.nthik);
    switch (f.ftype) {
        case BNDARY3: return {{{"PERIM", perim}}, {}, "TSTEP, LAY, PERIM"};
        case IDDATA3:
            return {{{"SITE-NO", f.nrows}},
                    {{"ID-COUNT", "int ID-COUNT(TSTEP)"}, {"ID", "int ID(TSTEP, SITE-NO)"}},
                    "TSTEP, LAY, SITE-NO"};
        case PROFIL3:
            return {{{"SITE-NO", f.nrows}, {"LEVEL", f.ncols}},
                    {{"ID-COUNT", "int ID-COUNT(TSTEP)"},
                     {"ID", "int ID(TSTEP, SITE-NO)"},
                     {"LEVEL-COUNT", "int LEVEL-COUNT(TSTEP, SITE-NO)"},
                     {"X", "float X(TSTEP, SITE-NO)"},
                     {"Y", "float Y(TSTEP, SITE-NO)"},
                     {"Z", "float Z(TSTEP, SITE-NO)"}},
                    "TSTEP, LAY, SITE-NO, LEVEL"};
        case GRNEST3:
            return {{{"SITE-NO", f.nrows}, {"LEVEL", f.ncols}},
                    {{"ID-COUNT", "int ID-COUNT(TSTEP)"},
                     {"ID", "int ID(TSTEP, SITE-NO)"},
                     {"WIN-COLS", "int WIN-COLS(TSTEP, SITE-NO)"},
                     {"WIN-ROWS", "int WIN-ROWS(TSTEP, SITE-NO)"},
                     {"WIN-LEVS", "int WIN-LEVS(TSTEP, SITE-NO)"},
                     {"X", "double X(TSTEP, SITE-NO)"},
                     {"Y", "double Y(TSTEP, SITE-NO)"},
                     {"DX", "double DX(TSTEP, SITE-NO)"},
                     {"DY", "double DY(TSTEP, SITE-NO)"}},
                    "TSTEP, LAY, SITE-NO, LEVEL"};
        case SMATRX3:
            return {{{"ROW-NO", f.nrows}, {"SP-COEF-NO", f.ncols}},
                    {{"COL-COUNT", "int COL-COUNT(TSTEP, ROW-NO)"},
                     {"COEFF-INDEX", "int COEFF-INDEX(TSTEP, SP-COEF-NO)"}},
                    "TSTEP, SP-COEF-NO"};
        case KFEVNT3:
            return {{{"CELL-EVENT", f.nthik}, {"ROW", f.nrows}, {"COL", f.ncols}},
                    {{"KFCOUNT", "int KFCOUNT(ROW, COL)"},
                     {"KFEVENT", "int KFEVENT(ROW, COL, CELL-EVENT)"},
                     {"KFSDATE", "int KFSDATE(ROW, COL, CELL-EVENT)"},
                     {"KFSTIME", "int KFSTIME(ROW, COL, CELL-EVENT)"},
                     {"KFLNGTH", "int KFLNGTH(ROW, COL, CELL-EVENT)"}},
                    "TSTEP, LAY"};
        case CUSTOM3: return {{{"COL", f.ncols}}, {}, "TSTEP, LAY, COL"};
        default:  // the gridded types, and any other type code with a gridded header
            return {{{"ROW", f.nrows}, {"COL", f.ncols}}, {}, "TSTEP, LAY, ROW, COL"};
    }
}

// The schema of a dictionary: its dimensions, then each variable's declaration and "units". The fixture's
// variables play no part; "records" entries are named ENTRY1, ENTRY2, ... and flagged valid.
std::vector<Line> dictionary_lines(const Fixture& f, std::vector<Line> lines) {
    // A dictionary uses only records from the fixture; its grid fields play no part.
    const int nrec = f.records;
    for (const char* dim :
         {"FINDX3 = UNLIMITED", "VINDX = 2048", "ZINDX = 101", "NAME-POS = 16", "DESC-POS = 80", "DLINE-NUM = 60"}) {
        const std::string d(dim);
        // The key takes the name before the first blank, as in "dim FINDX3".
        lines.push_back({"dim " + d.substr(0, d.find(' ')), "", Part::dims, d});
    }
    struct SchemaVar {
        const char* decl;  // after the type
        const char* type;
        const char* units;
    };
    static constexpr SchemaVar SCHEMA[] = {
        {"FLAG(FINDX3)", "int", "5461 or not"},
        {"FNAME(FINDX3, NAME-POS)", "char", "name text"},
        {"FTYPE(FINDX3)", "int", "-1...5"},
        {"TSTEP(FINDX3)", "int", "hhmmss"},
        {"NVARS(FINDX3)", "int", "count"},
        {"NLAYS(FINDX3)", "int", "count"},
        {"NROWS(FINDX3)", "int", "count"},
        {"NCOLS(FINDX3)", "int", "count"},
        {"NTHIK(FINDX3)", "int", "count"},
        {"GDTYP(FINDX3)", "int", "token"},
        {"VGTYP(FINDX3)", "int", "token"},
        {"VGLVS(FINDX3, ZINDX)", "double", "vert.proj"},
        {"P_ALP(FINDX3)", "double", "deg"},
        {"P_BET(FINDX3)", "double", "deg"},
        {"P_GAM(FINDX3)", "double", "deg"},
        {"XCENT(FINDX3)", "double", "deg.lon"},
        {"YCENT(FINDX3)", "double", "deg.lat"},
        {"XORIG(FINDX3)", "double", "position"},
        {"YORIG(FINDX3)", "double", "position"},
        {"XCELL(FINDX3)", "double", "size"},
        {"YCELL(FINDX3)", "double", "size"},
        {"GDNAM(FINDX3, NAME-POS)", "char", "name text"},
        {"FDESC(FINDX3, DLINE-NUM, DESC-POS)", "char", "desc text"},
        {"VNAME(FINDX3, VINDX, NAME-POS)", "char", "name text"},
        {"VUNIT(FINDX3, VINDX, NAME-POS)", "char", "name text"},
        {"VDESC(FINDX3, VINDX, DESC-POS)", "char", "desc text"},
        {"VTYPE(FINDX3, VINDX)", "int", "basic datatype"},
    };
    std::string names;
    for (const SchemaVar& v : SCHEMA) {
        const std::string decl(v.decl);
        const std::string name = decl.substr(0, decl.find('('));
        lines.push_back({name, name, Part::vars, std::string(v.type) + " " + decl});
        lines.push_back({name + ":units", name, Part::vars, cdl_text(v.units, NAMELEN3)});
        // Every schema name except FLAG goes into VAR-LIST: 26 names, which matches NVARS below.
        if (name != "FLAG") names += padded(name, NAMELEN3);
    }
    lines.push_back({":NVARS", "", Part::globals, "26"});
    lines.push_back({":VAR-LIST", "", Part::globals, cdl_text(names)});
    if (nrec > 0) {
        // Every record is flagged OKFLAG3, and its name is ENTRYk, blank-padded to NAMELEN3.
        std::vector<int> flags(static_cast<std::size_t>(nrec), OKFLAG3);
        lines.push_back({"data FLAG", "FLAG", Part::data, int_list(flags)});
        std::string entries;
        for (int k = 1; k <= nrec; ++k)
            entries += (k > 1 ? ", " : "") + cdl_text("ENTRY" + std::to_string(k), NAMELEN3);
        lines.push_back({"data FNAME", "FNAME", Part::data, entries});
    }
    return lines;
}

std::vector<Line> all_lines(const Fixture& f) {
    // The seven globals common to every type come first. A dictionary returns with them; the other
    // types add the grid globals, then dimensions, variables and data.
    std::vector<Line> lines;
    auto global = [&](const std::string& name, const std::string& value) {
        lines.push_back({":" + name, "", Part::globals, value});
    };
    global("GANTO_VERSION", cdl_text("GANTO fixture"));
    global("EXEC_ID", cdl_text(f.exec_id, DESCLEN3));
    global("FTYPE", std::to_string(f.ftype));
    global("CDATE", std::to_string(f.cdate));
    global("CTIME", std::to_string(f.ctime));
    global("WDATE", std::to_string(f.wdate));
    global("WTIME", std::to_string(f.wtime));
    if (f.ftype == DCTNRY3) return dictionary_lines(f, std::move(lines));

    const int nvars = f.vars_count();
    global("SDATE", std::to_string(f.sdate));
    global("STIME", std::to_string(f.stime));
    global("TSTEP", std::to_string(f.tstep));
    global("NTHIK", std::to_string(f.nthik));
    global("NCOLS", std::to_string(f.ncols));
    global("NROWS", std::to_string(f.nrows));
    global("NLAYS", std::to_string(f.nlays));
    global("NVARS", std::to_string(nvars));
    global("GDTYP", std::to_string(f.gdtyp));
    global("P_ALP", double_text(f.p_alp));
    global("P_BET", double_text(f.p_bet));
    global("P_GAM", double_text(f.p_gam));
    global("XCENT", double_text(f.xcent));
    global("YCENT", double_text(f.ycent));
    global("XORIG", double_text(f.xorig));
    global("YORIG", double_text(f.yorig));
    global("XCELL", double_text(f.xcell));
    global("YCELL", double_text(f.ycell));
    global("VGTYP", std::to_string(f.vgtyp));
    global("VGTOP", float_text(f.vgtop));
    std::string levels;
    for (float l : f.levels()) levels += (levels.empty() ? "" : ", ") + float_text(l);
    global("VGLVLS", levels);
    global("GDNAM", cdl_text(f.gdnam, NAMELEN3));
    global("UPNAM", cdl_text(f.upnam, NAMELEN3));
    std::string names;
    for (const FixtureVar& v : f.vars) names += padded(v.name, NAMELEN3);
    // VAR-LIST is left out entirely when there are no variables.
    if (nvars > 0) global("VAR-LIST", cdl_text(names));
    global("FILEDESC", cdl_text(lines_text(f.filedesc)));
    global("HISTORY", cdl_text(lines_text(f.history)));

    const bool event = f.ftype == KFEVNT3;
    auto dim = [&](const std::string& name, const std::string& len) {
        lines.push_back({"dim " + name, "", Part::dims, name + " = " + len});
    };
    // A time-stepped file has an unlimited TSTEP. Otherwise TSTEP has length 1 when tstep is 0 and
    // length 2 when it is negative.
    dim("TSTEP", time_stepped(f) ? "UNLIMITED" : (f.tstep == 0 ? "1" : "2"));
    dim("DATE-TIME", event ? "5" : "2");
    dim("LAY", std::to_string(f.nlays));
    // VAR is never below 1, so a file with no variables still declares a usable dimension.
    dim("VAR", std::to_string(nvars > 1 ? nvars : 1));
    const Layout layout = layout_of(f);
    for (const auto& [name, len] : layout.dims) dim(name, std::to_string(len));

    auto var_att = [&](const std::string& var, const std::string& att, const std::string& value) {
        lines.push_back({var + ":" + att, var, Part::vars, value});
    };
    // An event file's TFLAG has no VAR dimension and five values per record instead of two.
    lines.push_back({"TFLAG", "TFLAG", Part::vars, event ? "int TFLAG(TSTEP, DATE-TIME)" : "int TFLAG(TSTEP, VAR, DATE-TIME)"});
    var_att("TFLAG", "units", cdl_text(event ? "<YYYYDDD,HHMMSS,C,R,H*MMSS>" : "<YYYYDDD,HHMMSS>"));
    var_att("TFLAG", "long_name", cdl_text("TFLAG", NAMELEN3));
    var_att("TFLAG", "var_desc",
            cdl_text(event ? "Event-valid flags:  start YYYYDDD,HHMMSS; COL,ROW; duration H*MMSS>"
                           : "Timestep-valid flags:  (1) YYYYDDD or (2) HHMMSS",
                     DESCLEN3));
    for (const auto& [name, decl] : layout.hdrvars) lines.push_back({name, name, Part::vars, decl});
    for (const FixtureVar& v : f.vars) {
        lines.push_back({v.name, v.name, Part::vars, v.type + " " + v.name + "(" + layout.vardims + ")"});
        var_att(v.name, "long_name", cdl_text(v.name, NAMELEN3));
        var_att(v.name, "units", cdl_text(v.units, NAMELEN3));
        var_att(v.name, "var_desc", cdl_text(v.desc, DESCLEN3));
        // Only GRDATT3 files carry natts and the extra attributes, whose values are written as
        // given.
        if (f.ftype == GRDATT3) {
            var_att(v.name, "natts", std::to_string(v.extra.size()));
            for (const auto& [name, value] : v.extra) var_att(v.name, name, value);
        }
    }

    if (time_stepped(f) && f.records > 0) {
        std::vector<int> flags;
        // For example, 2 variables and 3 records give 3 × 2 rows of 2 integers, 12 in all. An
        // event file gives one row of 5 integers per record.
        const int per_record = event ? 1 : (nvars > 1 ? nvars : 1);
        int date = f.sdate, time = f.stime;
        for (int r = 0; r < f.records; ++r) {
            for (int v = 0; v < per_record; ++v) {
                flags.push_back(date);
                flags.push_back(time);
                if (event) {
                    flags.push_back(1);
                    flags.push_back(1);
                    flags.push_back(10000);
                }
            }
            time += 10000;  // the fixtures' records are hourly; their values are not read back
        }
        lines.push_back({"data TFLAG", "TFLAG", Part::data, int_list(flags)});
    }
    return lines;
}

// Applies the edits: replaced values, dropped keys, and keys the file lacks added to their section.
std::vector<Line> edited(const Fixture& f) {
    std::vector<Line> lines = all_lines(f);
    std::vector<Line> out;
    for (Line& l : lines) {
        const auto own = f.edits.find(l.owner);
        // A line owned by a dropped variable is skipped. The declaration itself, whose key equals
        // the owner, is removed by the check below, because its own key maps to the drop.
        if (!l.owner.empty() && own != f.edits.end() && !own->second && l.key != l.owner) continue;
        const auto it = f.edits.find(l.key);
        if (it != f.edits.end()) {
            if (!it->second) continue;
            l.text = *it->second;
        }
        out.push_back(l);
    }
    for (const auto& [key, value] : f.edits) {
        if (!value) continue;
        bool found = false;
        // Keys are looked up among the unedited lines, so a key that all_lines made is never added
        // twice.
        for (const Line& l : lines) found = found || l.key == key;
        if (found) continue;
        // The key's prefix chooses the section. A "data " key is owned by the name after the
        // prefix, and a variable key is owned by the part before ':' or, for a declaration, by the
        // whole key.
        if (key.rfind("data ", 0) == 0) {
            out.push_back({key, key.substr(5), Part::data, *value});
        } else if (key.rfind("dim ", 0) == 0) {
            out.push_back({key, "", Part::dims, *value});
        } else if (key[0] == ':') {
            out.push_back({key, "", Part::globals, *value});
        } else {
            const std::size_t colon = key.find(':');
            out.push_back({key, colon == std::string::npos ? key : key.substr(0, colon), Part::vars, *value});
        }
    }
    return out;
}

}  // namespace

// Cuts or pads with blanks to exactly len: "ab" with len 4 gives "ab  ".
std::string padded(const std::string& text, std::size_t len) {
    std::string s = text.substr(0, len);
    s.resize(len, ' ');
    return s;
}

std::string cdl_text(const std::string& text, int len) {
    // A len of 0 or less leaves the text unpadded. Quotes and backslashes are escaped after
    // padding, so the quoted literal can be longer than len.
    const std::string t = len > 0 ? padded(text, static_cast<std::size_t>(len)) : text;
    std::string s = "\"";
    for (char c : t) {
        if (c == '"' || c == '\\') s += '\\';
        s += c;
    }
    return s + "\"";
}

Fixture& Fixture::set(const std::string& key, const std::string& value) {
    // A later set or drop of the same key replaces the earlier edit; each call returns the
    // fixture, so calls can be chained.
    edits[key] = value;
    return *this;
}

Fixture& Fixture::drop(const std::string& key) {
    edits[key] = std::nullopt;
    return *this;
}

std::vector<float> Fixture::levels() const {
    std::vector<float> v;
    // Gives nlays+1 values falling from 1 in steps of 0.125; nlays 3 gives 1, 0.875, 0.75 and
    // 0.625.
    for (int k = 0; k <= nlays; ++k) v.push_back(1.0f - 0.125f * static_cast<float>(k));
    return v;
}

int Fixture::layer_size() const {
    switch (ftype) {
        // This is the same perimeter as in layout_of. PROFIL3, GRNEST3 and the gridded types fall
        // to ncols*nrows.
        case BNDARY3: return 2 * std::abs(nthik) * (ncols + nrows + 2 * nthik);
        case CUSTOM3:
        case SMATRX3: return ncols;
        case IDDATA3:
        case KFEVNT3: return nrows;
        default: return ncols * nrows;
    }
}

std::string Fixture::cdl() const {
    const std::vector<Line> lines = edited(*this);
    std::string s = "netcdf fixture {\ndimensions:\n";
    for (const Line& l : lines) {
        if (l.part == Part::dims) s += "\t" + l.text + " ;\n";
    }
    s += "variables:\n";
    // Each variable's declaration, then its attribute lines, in the order of the declarations.
    std::vector<std::string> owners;
    for (const Line& l : lines) {
        // Only a line whose key equals its owner counts as a declaration, so an attribute line is
        // written only under its variable's declaration.
        if (l.part == Part::vars && l.key == l.owner) owners.push_back(l.owner);
    }
    for (const std::string& owner : owners) {
        for (const Line& l : lines) {
            if (l.part == Part::vars && l.owner == owner && l.key == owner) s += "\t" + l.text + " ;\n";
        }
        for (const Line& l : lines) {
            if (l.part == Part::vars && l.owner == owner && l.key != owner) s += "\t\t" + l.key + " = " + l.text + " ;\n";
        }
    }
    // Extra lines are written as given, with no " ;" added.
    for (const std::string& extra : extra_lines) s += "\t" + extra + "\n";
    s += "\n";
    for (const Line& l : lines) {
        if (l.part == Part::globals) s += "\t\t" + l.key + " = " + l.text + " ;\n";
    }
    bool data = false;
    for (const Line& l : lines) {
        if (l.part != Part::data) continue;
        // The "data:" header is written once, before the first data line, and left out when there
        // are no data lines.
        if (!data) s += "data:\n";
        data = true;
        s += " " + l.owner + " = " + l.text + " ;\n";
    }
    return s + "}\n";
}

void Fixture::write(const std::string& path, const std::string& format) const { cdl_to_nc(cdl(), path, format); }

void cdl_to_nc(const std::string& cdl, const std::string& path, const std::string& format) {
    const std::string cdl_path = path + ".cdl";
    write_file(cdl_path, cdl);
    // ncgen is found through env on the PATH. On failure, the exception carries ncgen's output and
    // the whole CDL text.
    const ChildResult r = run_program({"/usr/bin/env", "ncgen", "-k", format, "-o", path, cdl_path}, {});
    if (r.status != 0) throw std::runtime_error("ncgen failed for " + cdl_path + ":\n" + r.out + "\n" + cdl);
}

std::string ncdump_header(const std::string& path) {
    const ChildResult r = run_program({"/usr/bin/env", "ncdump", "-h", path}, {});
    if (r.status != 0) throw std::runtime_error("ncdump failed for " + path + ":\n" + r.out);
    const std::size_t nl = r.out.find('\n');
    // The first line of the output, which names the dataset, is dropped; output with no line end
    // gives an empty string.
    return nl == std::string::npos ? "" : r.out.substr(nl + 1);
}

std::string case_marker(const std::string& label) { return "@@ " + label; }

// zumsg2 writes the marker indented by five blanks, which is the "     @@ " that log_sections
// looks for.
void mark_case(const std::string& label) { zumsg2(case_marker(label)); }

bool verify(const std::string& label, bool ok, SourceLocation where) {
    // The result is passed back so a caller can use it in its own checks.
    zumsg2(ok ? "verified " + label : "MISMATCH " + label + " at " + place(where));
    return ok;
}

void expect_verified(const Lines& log, const Lines& labels, SourceLocation where) {
    const ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), "expect_verified");
    // Any MISMATCH line fails the test, and each label must also appear among the verified lines.
    EXPECT_EQ(with_prefix(log, "     MISMATCH"), Lines{});
    for (const std::string& l : labels) EXPECT_TRUE(has_line(log, "     verified " + l)) << l;
}

Lines with_prefix(const Lines& lines, const std::string& prefix) {
    Lines out;
    for (const std::string& l : lines) {
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    }
    return out;
}

void expect_in_order(const Lines& log, const Lines& wanted, SourceLocation where) {
    const ::testing::ScopedTrace trace(where.file_name(), static_cast<int>(where.line()), "expect_in_order");
    auto at = log.begin();
    for (const std::string& w : wanted) {
        // Each wanted line is searched for only after the previous match, so other lines may lie
        // between them. The check stops at the first line that is missing.
        auto found = std::find(at, log.end(), w);
        if (found == log.end()) {
            ADD_FAILURE() << "missing or out of order: \"" << w << "\"\nin: " << ::testing::PrintToString(log);
            return;
        }
        at = found + 1;
    }
}

std::string bracketed(std::string_view text) { return "[" + std::string(text) + "]"; }

std::string num(double value) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.9g", value);
    return buf;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Sections log_sections(const std::vector<std::string>& log) {
    Sections s;
    std::vector<std::string>* current = nullptr;
    const std::string mark = "     @@ ";
    for (const std::string& line : log) {
        // Lines before the first marker belong to no section and are dropped. A repeated label
        // adds to the same section, because s[label] is reused.
        if (line.rfind(mark, 0) == 0) {
            current = &s[line.substr(mark.size())];
            continue;
        }
        if (current != nullptr) current->push_back(line);
    }
    return s;
}

void report_fact(const std::string& key, const std::string& value) {
    std::string line = "@ " + key + "=";
    for (char c : value) {
        if (c == '\0') {
            line += "\\0";  // zero bytes of fields never written
        } else if (c == '\n') {
            line += "\\n";
        } else {
            line += c;
        }
    }
    line += '\n';
    // Zero bytes and line ends are escaped so each fact stays on one line; the flush sends it out
    // at once, ahead of whatever the child does next.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

Facts read_facts(const std::string& out) {
    Facts facts;
    for (const std::string& line : split_lines(out)) {
        if (line.rfind("@ ", 0) != 0) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // The key ends at the first '=', so a value may hold '=' but a key may not. A repeated key
        // keeps its last value, and escapes are not undone.
        facts[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    return facts;
}

::testing::AssertionResult holds_facts(const Facts& got, const Facts& want) {
    std::string differences;
    // Only the wanted keys are checked; facts reported beyond them are ignored.
    for (const auto& [key, value] : want) {
        const auto it = got.find(key);
        if (it == got.end()) {
            differences += "\n  " + key + ": not reported; wanted \"" + value + "\"";
        } else if (it->second != value) {
            differences += "\n  " + key + ": reported \"" + it->second + "\"\n  " + std::string(key.size(), ' ') +
                           "  wanted   \"" + value + "\"";
        }
    }
    if (differences.empty()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "facts that differ:" << differences;
}

int open_fd_count() {
    int n = 0;
    // Entries starting with '.' are skipped. When the listing cannot be opened the result is 0.
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* ent = ::readdir(d)) n += ent->d_name[0] != '.';
        ::closedir(d);
        --n;  // the descriptor of the listing itself
    }
    return n;
}

void entry_from_description(int fid, std::string_view lname) {
    init3();  // a file is open only in a started library
    // The entry is filled from the current description alone, without opening any file.
    FileEntry& e = entry(fid);
    const Bdesc3& d = bdesc3;
    e.LNAME = lname;
    e.NCID = 5;  // any dataset id: nothing reads the file
    e.FTYPE = d.FTYPE;
    e.NVARS = d.NVARS;
    e.NCOLS = d.NCOLS;
    e.NROWS = d.NROWS;
    e.NLAYS = d.NLAYS;
    e.NTHIK = d.NTHIK;
    e.SDATE = d.SDATE;
    e.STIME = d.STIME;
    e.TSTEP = d.TSTEP;
    e.GDTYP = d.GDTYP;
    e.P_ALP = d.P_ALP;
    e.P_BET = d.P_BET;
    e.P_GAM = d.P_GAM;
    e.XCENT = d.XCENT;
    e.YCENT = d.YCENT;
    e.XORIG = d.XORIG;
    e.YORIG = d.YORIG;
    e.XCELL = d.XCELL;
    e.YCELL = d.YCELL;
    e.VGTYP = d.VGTYP;
    e.VGTOP = d.VGTOP;
    e.VGLVS = d.VGLVS;
    e.GDNAM = cdesc3.GDNAM;
    e.VLIST3D = cdesc3.VNAME3D;
    e.UNITS = cdesc3.UNITS;
    e.VTYPE = d.VTYPE;
}

LoggedRun run_logged(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env,
                     const std::function<void()>& body) {
    const std::string log_path = dir + "/run.log";
    // The log and the start of the library happen in the child, so the parent's state stays
    // untouched. SCENFILE and GANTO_CHECK_HEADERS are cleared first, and env is applied after
    // them, so a test can set them again.
    const ChildResult r = run_child([&] {
        ::setenv("LOGFILE", log_path.c_str(), 1);
        ::setenv("EXECUTION_ID", "test run", 1);
        ::unsetenv("SCENFILE");
        ::unsetenv("GANTO_CHECK_HEADERS");
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        init3();
        // ckdesc3 and ckfile3 run before body, so the body starts with the library already
        // started.
        ckdesc3("SWITCHES");
        ckfile3(1);
        body();
    });
    LoggedRun run;
    run.status = r.status;
    run.log = read_lines(log_path);
    run.sections = log_sections(run.log);
    run.facts = read_facts(r.out);
    // The log is removed once it has been read, so the same directory can serve another run.
    std::remove(log_path.c_str());
    return run;
}

}  // namespace ganto::testkit
