// A file of arbitrary bytes opened read-only as a native binary file ("BIN:" and its path), described, and
// every variable read at the file's start date and time (then all of them, and one layer of all), then
// closed. The library must refuse what it cannot read, with its log going nowhere, and never crash nor
// end the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/open_input.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"

namespace {

using namespace ganto::fuzz;

constexpr const char* LNAME = "FUZZBIN";

// Words of a whole record of the description in a caller's buffer (list-type records are read whole,
// whatever variable is asked for): the largest list header of any type, then every variable's layers
// as doubles. -1 when out of bounds.
int64_t whole_record_words(const ganto::Bdesc3& d) {
    return record_words(d, 8, std::max(std::clamp(d.NVARS, 0, ganto::MXVARS3), 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("LOGFILE", "/dev/null", 1);
    ::setenv("PROMPTFLAG", "NO", 1);
    make_input(LNAME, "ganto-fuzz-bin", "BIN:");
    ganto::init3();
    // The back-end follows its failure lines with the system's error text on the stdio stream of standard
    // error: that stream goes nowhere, while descriptor 2, where the sanitizers and libFuzzer report, stays.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    if (quiet == nullptr) std::abort();
    stderr = quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    write_input(data, size);

    if (!ganto::open3(LNAME, ganto::FSREADONLY3, "FUZZ")) return 0;
    if (ganto::desc3(LNAME)) {
        const ganto::Bdesc3 d = ganto::bdesc3;
        const int64_t words = whole_record_words(d);
        if (words >= 0) {
            std::vector<uint32_t> buffer(static_cast<std::size_t>(words) + 16);
            for (int v = 0; v < std::clamp(d.NVARS, 0, ganto::MXVARS3); ++v) {
                ganto::read3(LNAME, ganto::cdesc3.VNAME3D[static_cast<std::size_t>(v)].view(), ganto::ALLLAYERS3,
                             d.SDATE, d.STIME, buffer.data());
            }
            ganto::read3(LNAME, ganto::ALLVAR3, ganto::ALLLAYERS3, d.SDATE, d.STIME, buffer.data());
            ganto::read3(LNAME, ganto::ALLVAR3, 1, d.SDATE, d.STIME, buffer.data());
        }
    }
    ganto::close3(LNAME);
    return 0;
}
