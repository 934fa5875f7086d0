// A file of arbitrary bytes opened read-only as a native binary file ("BIN:" and its path), described, and
// every variable read at the file's start date and time (then all of them, and one layer of all), then
// closed. The library must refuse what it cannot read, with its log going nowhere, and never crash nor
// end the process.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"

namespace {

constexpr const char* LNAME = "FUZZBIN";
// Records larger than this are not read: the buffer would be allocated from the file's own counts.
constexpr int64_t MAX_RECORD_WORDS = int64_t{4} << 20;

std::string& input_path() {
    static std::string path;
    return path;
}

void remove_input() { ::unlink(input_path().c_str()); }

// Words of a whole record of the description in a caller's buffer (list-type records are read whole,
// whatever variable is asked for): the largest list header of any type, then every variable's layers
// as doubles. -1 when out of bounds.
int64_t record_words(const ganto::Bdesc3& d) {
    const int64_t c = d.NCOLS, n = d.NROWS, l = std::max(1, d.NLAYS), t = d.NTHIK < 0 ? -int64_t{d.NTHIK} : d.NTHIK;
    const int64_t nvars = std::clamp(d.NVARS, 0, ganto::MXVARS3);
    if (c < 0 || n < 0 || l > ganto::MXLAYERS3 || c > MAX_RECORD_WORDS || n > MAX_RECORD_WORDS ||
        t > MAX_RECORD_WORDS) {
        return -1;
    }
    const int64_t block = std::max({c * n, 2 * t * (c + n + 2 * t), c, n});
    const int64_t header = 8 * n + c + 2;
    if (block > MAX_RECORD_WORDS || header > MAX_RECORD_WORDS) return -1;
    const int64_t words = header + 2 * block * l * std::max<int64_t>(nvars, 1);
    return words > MAX_RECORD_WORDS ? -1 : words;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("LOGFILE", "/dev/null", 1);
    ::setenv("PROMPTFLAG", "NO", 1);
    // The input file lives under TMPDIR, so that a run that ends in a crash leaves it where it was asked.
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/ganto-fuzz-bin-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    ::close(fd);
    input_path() = tmpl;
    std::atexit(remove_input);
    ::setenv(LNAME, ("BIN:" + tmpl).c_str(), 1);
    ganto::init3();
    // The back-end follows its failure lines with the system's error text on the stdio stream of standard
    // error: that stream goes nowhere, while descriptor 2, where the sanitizers and libFuzzer report, stays.
    std::FILE* quiet = std::fopen("/dev/null", "w");
    if (quiet == nullptr) std::abort();
    stderr = quiet;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const int fd = ::open(input_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) std::abort();
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);

    if (!ganto::open3(LNAME, ganto::FSREADONLY3, "FUZZ")) return 0;
    if (ganto::desc3(LNAME)) {
        const ganto::Bdesc3 d = ganto::bdesc3;
        const int64_t words = record_words(d);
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
