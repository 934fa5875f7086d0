// The current file description in one step: a gridded hourly file of two variables on a Lambert grid with
// three sigma layers, changed field by field where a test or tool wants another file, then put into the
// description (and the extra attributes) by apply(). It needs no GoogleTest: the sample tool and the
// benchmarks make their files with it too.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "ganto/parms3.hpp"

namespace ganto::testkit {

// A variable of a description. A units or description text left empty is not written: the field keeps
// the zero bytes of a field never written.
struct DescVar {
    std::string name;
    int type = ZUREAL;
    std::vector<std::pair<std::string, float>> atts{};  // GRDATT3 only: the extra attributes, name and value
    std::string units = "ppmV";
    std::string desc{};
};

struct Description {
    // The file's shape first, in the order the tests' tables give it; a row may stop after any field.
    int ftype = GRDDED3;
    int ncols = 10, nrows = 8, nlays = 3, nthik = 1;
    int tstep = 10000;
    std::vector<DescVar> vars = {{"O3"}, {"NO2"}};
    int sdate = 2020001, stime = 0;
    // The horizontal grid: Lambert conformal, 12 km cells.
    int gdtyp = GDLCC3;
    double p_alp = 30, p_bet = 60, p_gam = -90, xcent = -90, ycent = 40;
    double xorig = -60000, yorig = -48000, xcell = 12000, ycell = 12000;
    // The vertical grid: the levels from the first one on; those not given stay 0.
    int vgtyp = VGSIGA3;
    float vgtop = 5000;
    std::vector<float> levels = {1.0f, 0.9f, 0.8f, 0.7f};
    std::string gdnam = "LAMB12";
    // The description lines from the first one on; the others are blank when blank_lines is set, else
    // zero bytes, as a caller that never wrote them leaves them.
    std::vector<std::string> lines{};
    bool blank_lines = false;

    // Clears the description and the extra attributes, then fills them from this one. NVARS is the
    // number of variables, also beyond the tables (whose fields then stop at MXVARS3).
    void apply() const;
};

// count levels from 1 down in steps of step: 1, 1 - step, 1 - 2 step, ...
std::vector<float> levels_down(float step, int count);

}  // namespace ganto::testkit
