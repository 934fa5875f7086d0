// A file of arbitrary bytes opened read-only by logical name, described, and every variable read at the
// file's start date and time, then closed. The library must refuse what it cannot read, with its log
// going nowhere, and never crash nor end the process.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "files/classic_header.hpp"
#include "fuzz/open_input.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"

namespace {

using namespace ganto::fuzz;

constexpr const char* LNAME = "FUZZFILE";

// Words of one variable's record at all layers in the caller's buffer, for any file type: the largest
// record header of any type, then the data as doubles. -1 when out of bounds.
int64_t variable_record_words(const ganto::Bdesc3& d) { return record_words(d, 13, 1); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("LOGFILE", "/dev/null", 1);
    ::setenv("PROMPTFLAG", "NO", 1);
    make_input(LNAME, "ganto-fuzz-open", "");
    ganto::init3();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    write_input(data, size);

    // Files that are not classic netCDF (the HDF5-based format among them) go to netCDF-C unchecked, as
    // they always did: fuzzing them would test netCDF-C and HDF5, not this library.
    const ganto::ClassicCheck cc = ganto::check_classic_bytes(std::span<const unsigned char>(data, size),
                                                              static_cast<int64_t>(size));
    if (cc.verdict == ganto::ClassicVerdict::not_classic) return 0;
    if (!ganto::open3(LNAME, ganto::FSREADONLY3, "FUZZ")) return 0;
    if (ganto::desc3(LNAME)) {
        const ganto::Bdesc3 d = ganto::bdesc3;
        const int64_t words = variable_record_words(d);
        if (words >= 0) {
            std::vector<uint32_t> buffer(static_cast<std::size_t>(words) + 16);
            for (int v = 0; v < std::clamp(d.NVARS, 0, ganto::MXVARS3); ++v) {
                ganto::read3(LNAME, ganto::cdesc3.VNAME3D[static_cast<std::size_t>(v)].view(), ganto::ALLLAYERS3,
                             d.SDATE, d.STIME, buffer.data());
            }
        }
    }
    ganto::close3(LNAME);
    return 0;
}
