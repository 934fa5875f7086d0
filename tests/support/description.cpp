/*
 * Copies a Description into the library's global description blocks bdesc3 and cdesc3 and the
 * extra-attribute blocks batts3 and catts3, and builds falling lists of vertical levels.
 */
#include "support/description.hpp"

#include <algorithm>
#include <cstddef>

#include "ganto/fdesc3.hpp"

namespace ganto::testkit {

void Description::apply() const {
    // All four blocks are reset first, so no field from an earlier apply or another test survives.
    bdesc3 = Bdesc3{};
    cdesc3 = Cdesc3{};
    batts3 = Batts3{};
    catts3 = Catts3{};
    Bdesc3& b = bdesc3;
    b.FTYPE = ftype;
    b.NCOLS = ncols;
    b.NROWS = nrows;
    b.NLAYS = nlays;
    b.NTHIK = nthik;
    b.TSTEP = tstep;
    b.SDATE = sdate;
    b.STIME = stime;
    b.NVARS = static_cast<int32_t>(vars.size());
    b.GDTYP = gdtyp;
    b.P_ALP = p_alp;
    b.P_BET = p_bet;
    b.P_GAM = p_gam;
    b.XCENT = xcent;
    b.YCENT = ycent;
    b.XORIG = xorig;
    b.YORIG = yorig;
    b.XCELL = xcell;
    b.YCELL = ycell;
    b.VGTYP = vgtyp;
    b.VGTOP = vgtop;
    // Levels beyond VGLVS are dropped, and levels not given stay 0 from the reset.
    std::copy_n(levels.begin(), std::min(levels.size(), b.VGLVS.size()), b.VGLVS.begin());
    cdesc3.GDNAM = gdnam;
    for (std::size_t i = 0; i < cdesc3.FDESC3D.size(); ++i) {
        if (i < lines.size()) {
            cdesc3.FDESC3D[i] = lines[i];
        } else if (blank_lines) {
            cdesc3.FDESC3D[i].blank();
        }
    }
    for (std::size_t v = 0; v < vars.size() && v < static_cast<std::size_t>(MXVARS3); ++v) {
        const DescVar& var = vars[v];
        cdesc3.VNAME3D[v] = var.name;
        if (!var.units.empty()) cdesc3.UNITS[v] = var.units;
        if (!var.desc.empty()) cdesc3.VDESC[v] = var.desc;
        b.VTYPE[v] = var.type;
        // NATTS records every attribute given, while the loop below stores no more than MXATTRS3
        // of them.
        batts3.NATTS[v] = static_cast<int32_t>(var.atts.size());
        for (std::size_t k = 0; k < var.atts.size() && k < static_cast<std::size_t>(MXATTRS3); ++k) {
            catts3.ATTNAME[v][k] = var.atts[k].first;
            batts3.ATTVAL[v][k] = var.atts[k].second;
        }
    }
}

std::vector<float> levels_down(float step, int count) {
    std::vector<float> levels;
    // For example, step 0.1 and count 3 give 1, 0.9 and 0.8, computed in float arithmetic.
    for (int k = 0; k < count; ++k) levels.push_back(1.0f - step * static_cast<float>(k));
    return levels;
}

}  // namespace ganto::testkit
