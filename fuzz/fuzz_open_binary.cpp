// A file of arbitrary bytes opened for reading and writing as a native binary file ("BIN:" and its path),
// described, and every variable read at the file's start date and time (then all of them, and one layer
// of all); then rdvars and wrvars called with the windows, layer counts and values per variable that the
// file's last update-description line holds (fuzz/binary_calls.hpp), and the file closed. The library
// must refuse what it cannot move, with its log going nowhere, and never crash nor end the process, nor
// touch the caller's buffer beyond what the window asks for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "backends/binfile.hpp"
#include "fuzz/binary_calls.hpp"
#include "fuzz/open_input.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"

namespace {

using namespace ganto::fuzz;

constexpr const char* LNAME = "FUZZBIN";

// Words of a whole record of the description in a caller's buffer: the largest list header of any type,
// then every variable's layers as doubles. -1 when out of bounds.
int64_t whole_record_words(const ganto::Bdesc3& d) {
    return record_words(d, 8, std::max(std::clamp(d.NVARS, 0, ganto::MXVARS3), 1));
}

// Records a call may move: more are not asked for, since each one beyond the end of the file is tried and
// reported in turn.
constexpr int64_t MAX_CALL_RECORDS = 64;
// How far a write may reach into the file, which grows to the end of the highest record written.
constexpr double MAX_WRITE_BYTES = 64 << 20;

// Words of the list header at the head of a record buffer (site counts and ids, profile levels and
// coordinates, matrix column counts and indices); 0 for the other types.
double list_words(const ganto::Bdesc3& d) {
    const double c = d.NCOLS, r = d.NROWS;
    switch (d.FTYPE) {
        case ganto::IDDATA3: return r + 1;
        case ganto::PROFIL3: return 2 * r + 1 + 6 * r;
        case ganto::SMATRX3: return r + c;
        default: return 0;
    }
}

// Words of the buffer that the call may touch, by the layout of a caller's record buffer: each record's
// list header, then the variables nelems values apart (when there are several variables or records),
// each taking the window's values. 0 for a window that the library refuses; -1 beyond what the target
// asks for.
double call_words(const ganto::Bdesc3& d, const WindowCall& c, int k) {
    const int nvars = std::clamp(d.NVARS, 0, ganto::MXVARS3);
    if (c.vid > nvars) return 0;
    double values = 1;
    for (int i = 0; i < k; ++i) {
        if (c.count[i] < 0) return 0;
        if (i < k - 1) values *= c.count[i];
    }
    const double records = c.count[k - 1];
    const int first = c.vid >= 1 ? c.vid - 1 : 0, last = c.vid >= 1 ? c.vid - 1 : nvars - 1;
    const double elements = last > first || records > 1 ? c.nelems : values;
    if (elements < 0) return 0;
    if (records > MAX_CALL_RECORDS) return -1;
    double at = list_words(d), end = at;
    for (int v = first; v <= last; ++v) {
        const int w = ganto::words_per_value(d.VTYPE[static_cast<std::size_t>(v)]);
        end = std::max(end, at + values * w);
        at += elements * w;
    }
    return records < 1 ? 0 : (records - 1) * at + end;
}

// The call, into a buffer of exactly the words it may touch, so that the sanitizer sees any byte beyond.
void call(int fid, const ganto::Bdesc3& d, const WindowCall& c, bool write) {
    const int k = ganto::binary_step_entry(d.FTYPE);
    if (k < 2) return;
    const double words = call_words(d, c, k);
    if (words < 0 || words > MAX_RECORD_WORDS) return;
    const int record = c.start[k - 1];
    if (write) {
        // The file grows to the end of the last record written.
        const double reach = (double(record) - 1 + std::max(c.count[k - 1], 0)) * 4 * double(whole_record_words(d));
        if (whole_record_words(d) < 0 || reach > MAX_WRITE_BYTES) return;
    }
    const int flags[2] = {d.SDATE, d.STIME};
    call_with_exact_buffer(fid, c, write, flags, record, static_cast<std::size_t>(words));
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

    if (!ganto::open3(LNAME, ganto::FSREADWRITE3, "FUZZ")) return 0;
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
        if (size >= CALLS_AT + CALLS_BYTES) {
            const BinaryCalls calls = decode_calls(data + CALLS_AT);
            const int fid = ganto::name2fid(LNAME);
            call(fid, d, calls.read, false);
            call(fid, d, calls.write, true);
        }
    }
    ganto::close3(LNAME);
    return 0;
}
