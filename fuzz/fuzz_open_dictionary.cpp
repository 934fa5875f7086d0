// A dictionary of arbitrary bytes opened read-only by logical name and described, then every entry name
// it holds read by name, and a name it does not hold, then closed; then opened for writing, its first
// entry written over and a new entry added, and closed again. The library must refuse what it cannot read
// or write, with its log going nowhere, and never crash nor end the process.
#include <netcdf.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "files/classic_header.hpp"
#include "fuzz/open_input.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/state3.hpp"

namespace {

using namespace ganto::fuzz;

constexpr const char* LNAME = "FUZZDICT";

// The entry names of records 1 to MXREC (at most MXVARS3) of the open dictionary in slot fid, as the file
// holds them; none when its names are not a variable of two dimensions, 16 characters each.
std::vector<std::string> entry_names(int fid) {
    const ganto::FileEntry& e = ganto::entry(fid);
    const int n = std::clamp(e.MXREC, 0, ganto::MXVARS3);
    int varid = -1, ndims = 0, dims[2] = {-1, -1};
    std::size_t len = 0;
    if (n == 0 || nc_inq_varid(e.NCID, "FNAME", &varid) != NC_NOERR ||
        nc_inq_varndims(e.NCID, varid, &ndims) != NC_NOERR || ndims != 2 ||
        nc_inq_vardimid(e.NCID, varid, dims) != NC_NOERR || nc_inq_dimlen(e.NCID, dims[1], &len) != NC_NOERR ||
        len != ganto::NAMELEN3) {
        return {};
    }
    std::string text(static_cast<std::size_t>(n) * ganto::NAMELEN3, ' ');
    const std::size_t start[2] = {0, 0}, count[2] = {static_cast<std::size_t>(n), ganto::NAMELEN3};
    if (nc_get_vara_text(e.NCID, varid, start, count, text.data()) != NC_NOERR) return {};
    std::vector<std::string> names;
    for (int k = 0; k < n; ++k)
        names.push_back(text.substr(static_cast<std::size_t>(k) * ganto::NAMELEN3, ganto::NAMELEN3));
    return names;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("LOGFILE", "/dev/null", 1);
    ::setenv("PROMPTFLAG", "NO", 1);
    make_input(LNAME, "ganto-fuzz-dictionary", "");
    ganto::init3();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    write_input(data, size);

    // As in fuzz_open, only classic netCDF files are the library's to check.
    const ganto::ClassicCheck cc =
        ganto::check_classic_bytes(std::span<const unsigned char>(data, size), static_cast<int64_t>(size));
    if (cc.verdict == ganto::ClassicVerdict::not_classic) return 0;
    if (!ganto::open3(LNAME, ganto::FSREADONLY3, "FUZZ")) return 0;
    // Other file types are fuzz_open's: their reads need a record buffer.
    const int fid = ganto::name2fid(LNAME);
    if (ganto::entry(fid).FTYPE != ganto::DCTNRY3) {
        ganto::close3(LNAME);
        return 0;
    }
    ganto::desc3(LNAME);
    const std::vector<std::string> names = entry_names(fid);
    for (const std::string& name : names) ganto::read3(LNAME, name, ganto::ALLLAYERS3, 0, 0, nullptr);
    ganto::read3(LNAME, "NO SUCH ENTRY", ganto::ALLLAYERS3, 0, 0, nullptr);
    ganto::close3(LNAME);

    // The writes store the description the last read left.
    if (!ganto::open3(LNAME, ganto::FSREADWRITE3, "FUZZ")) return 0;
    if (!names.empty()) ganto::write3(LNAME, names.front(), 0, 0, nullptr);
    ganto::write3(LNAME, "FUZZ NEW ENTRY", 0, 0, nullptr);
    ganto::close3(LNAME);
    return 0;
}
