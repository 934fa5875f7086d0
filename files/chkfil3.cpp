// Whether the current file description agrees with the file open in a slot: every disagreement is a
// warning block in the log, and the answer is true only when there is none.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "backends/storage.hpp"
#include "files/filetable.hpp"
#include "files/ncheader.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"

namespace ganto {

namespace {

// The missing values (MISSREAL3 and BADREAL3 below it) are single-precision numbers: a value from MISSREAL3
// down to the most negative float is missing and never disagrees. Values beyond that (-1.5E300, -Infinity)
// are no missing value and are compared like any other.
constexpr double MISSING_DOUBLE = static_cast<double>(MISSREAL3);
constexpr double LOWEST_FLOAT = static_cast<double>(std::numeric_limits<float>::lowest());

bool missing_double(double v) { return v <= MISSING_DOUBLE && v >= LOWEST_FLOAT; }
bool missing_float(float v) { return v <= MISSREAL3 && v >= std::numeric_limits<float>::lowest(); }

// (P - Q)**2 / (P**2 + Q**2 + 1.0E-5) > bound, for values whose squares would overflow: both are divided by
// the larger magnitude first, which leaves the ratio as it is.
template <class T>
bool scaled_differ(T p, T q, T bound) {
    const T s = std::max(std::fabs(p), std::fabs(q));
    const T ps = p / s, qs = q / s;
    const T d = ps - qs;
    return d * d / (ps * ps + qs * qs + T(1.0E-5) / s / s) > bound;
}

// Two values that are not missing: NaN agrees only with NaN, an infinity only with itself; large values are
// compared without overflow; the others by the tolerance rule as it stands.
template <class T>
bool values_differ(T p, T q, T bound, T large) {
    if (std::isnan(p) || std::isnan(q)) return !(std::isnan(p) && std::isnan(q));
    if (p == q) return false;
    if (std::isinf(p) || std::isinf(q)) return true;
    if (std::fabs(p) > large || std::fabs(q) > large) return scaled_differ(p, q, bound);
    const T d = p - q;
    return d * d / (p * p + q * q + T(1.0E-5)) > bound;
}

bool doubles_differ(double p, double q) {
    if (missing_double(p) || missing_double(q)) return false;
    return values_differ(p, q, 1.0E-12, 1.0E150);
}

// The same rule in single precision, with a coarser bound.
bool floats_differ(float p, float q) {
    if (missing_float(p) || missing_float(q)) return false;
    return values_differ(p, q, 1.0E-10f, 1.0E18f);
}

bool same_name(const Text<NAMELEN3>& a, const Text<NAMELEN3>& b) { return a.c == b.c; }

constexpr std::string_view FILE_LABEL = "Value from file:  ";
constexpr std::string_view CALLER_LABEL = "Value from caller:";

std::string str(std::string_view s) { return std::string(s); }

// Warning blocks straight to the log unit.
class Blocks {
public:
    bool agreed() const { return agreed_; }

    void block(const std::string& msg, std::initializer_list<std::string> values) {
        agreed_ = false;
        std::vector<std::string> lines = {msg};
        lines.insert(lines.end(), values.begin(), values.end());
        log_warning_block("CHKFIL3", lines, 0);
    }

    void integers(const std::string& msg, int64_t file, int64_t caller) {
        block(msg, {str(FILE_LABEL) + fmt_int(file, 9), str(CALLER_LABEL) + fmt_int(caller, 9)});
    }
    void doubles(const std::string& msg, double file, double caller) {
        block(msg, {str(FILE_LABEL) + fmt_exp(file, 24, 17, 'D'), str(CALLER_LABEL) + fmt_exp(caller, 24, 17, 'D')});
    }
    void floats(const std::string& msg, float file, float caller) {
        block(msg, {str(FILE_LABEL) + fmt_exp(file, 12, 5, 'E'), str(CALLER_LABEL) + fmt_exp(caller, 12, 5, 'E')});
    }
    void level(const std::string& msg, float file, float caller, int k) {
        block(msg, {str(FILE_LABEL) + fmt_exp(file, 12, 5, 'E'), str(CALLER_LABEL) + fmt_exp(caller, 12, 5, 'E'),
                    "Error at level    " + fmt_int(k, 9)});
    }

private:
    bool agreed_ = true;
};


}  // namespace

bool chkfil3(int fid) {
    if (!file_index(fid, FileIndexNeed::holds_file, "CHKFIL3")) return false;
    const Bdesc3& d = bdesc3;
    const Cdesc3& c = cdesc3;
    const FileEntry& e = entry(fid);
    const std::string lname = log_text(e.LNAME.view());
    Blocks out;

    const auto attribute = [&](std::string_view field) {
        return "Inconsistent file attribute " + str(field) + " for file " + lname;
    };
    // A header scalar, by its type: integers must be equal, reals agree within the tolerance of their kind.
    const auto compare = [&](const HeaderScalar& s) {
        std::visit(
            [&](const auto& f) {
                const auto caller = d.*f.desc;
                const auto file = e.*f.file;
                using T = std::remove_cvref_t<decltype(caller)>;
                if constexpr (std::is_same_v<T, int32_t>) {
                    if (caller != file) out.integers(attribute(s.name), file, caller);
                } else if constexpr (std::is_same_v<T, double>) {
                    if (doubles_differ(caller, file)) out.doubles(attribute(s.name), file, caller);
                } else {
                    if (floats_differ(caller, file)) out.floats(attribute(s.name), file, caller);
                }
            },
            s.field);
    };

    if (d.FTYPE == DCTNRY3 && e.FTYPE == DCTNRY3) return true;
    for_each_scalar({ScalarRole::type, ScalarRole::count, ScalarRole::step}, compare);
    if (d.TSTEP != 0 && jstep3(d.SDATE, d.STIME, e.SDATE, e.STIME, d.TSTEP) < 0) {
        out.block("Inconsistent SDATE:STIME for file " + lname,
                  {str(FILE_LABEL) + date_time_text(e.SDATE, e.STIME), str(CALLER_LABEL) + date_time_text(d.SDATE, d.STIME)});
    }
    for_each_scalar({ScalarRole::grid}, [&](const HeaderScalar& s) {
        if (s.compared == nullptr || s.compared(d.FTYPE)) compare(s);
    });

    // The vertical grid, for files that keep one and descriptions of more than one layer.
    if (storage(e).vertical_grid && d.NLAYS > 1) {
        for_each_scalar({ScalarRole::vertical}, compare);
        const int nlevels = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(d.NLAYS) + 1, MXLAYERS3 + 1));
        for (int k = 1; k <= nlevels; ++k) {
            const auto i = static_cast<std::size_t>(k - 1);
            if (floats_differ(d.VGLVS[i], e.VGLVS[i])) {
                out.level("Inconsistent attribute VGLVLS for file " + lname, e.VGLVS[i], d.VGLVS[i], k);
            }
        }
    }

    if (!same_name(c.GDNAM, e.GDNAM)) {
        out.block("Inconsistent grid name for file " + lname,
                  {str(FILE_LABEL) + log_text(e.GDNAM.view()), str(CALLER_LABEL) + log_text(c.GDNAM.view())});
    }

    // The file's variables, in the file's order.
    const int nvars = bounded_nvars(e.NVARS);
    for (int v = 1; v <= nvars; ++v) {
        const auto i = static_cast<std::size_t>(v - 1);
        const std::string vname = log_text(c.VNAME3D[i].view());
        if (!ckname(c.VNAME3D[i])) {
            out.block("Illegal variable name \"" + vname + "\" in file " + lname, {});
        } else if (!same_name(c.VNAME3D[i], e.VLIST3D[i])) {
            out.block("Inconsistent variable list for file " + lname,
                      {"Value from file:   " + log_text(e.VLIST3D[i].view()), "Value from caller: " + vname});
        } else if (d.VTYPE[i] != e.VTYPE[i]) {
            out.integers("Inconsistent type for variable " + vname + " from file " + lname, e.VTYPE[i], d.VTYPE[i]);
        }
    }
    return out.agreed();
}

}  // namespace ganto
