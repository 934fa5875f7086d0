// The netCDF twin of fuzz_open_binary's calls: the input is two calls of rdvars and wrvars (80 bytes,
// fuzz/binary_calls.hpp), then a file of arbitrary bytes, opened for reading and writing by logical name
// and described; rdvars and then wrvars are called with the variable, windows and values per variable that
// the calls hold, and the file is closed. The library must refuse what it cannot move, with its log going
// nowhere, and never crash nor end the process, nor touch the caller's buffer beyond what the window asks
// for.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "files/classic_header.hpp"
#include "fuzz/binary_calls.hpp"
#include "fuzz/open_input.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "records/transfer.hpp"

namespace {

using namespace ganto::fuzz;

constexpr const char* LNAME = "FUZZVARS";

// How far a write may reach into the file, which grows to the end of the highest record written.
constexpr double MAX_WRITE_BYTES = 64 << 20;

// Words of the buffer that the call may touch, by the layout of a caller's record buffer: the variables
// nelems values apart when the call moves more than one, each taking the window's values (the first rank
// entries of the counts). 0 for a request that the library refuses before anything moves.
double call_words(const ganto::Bdesc3& d, const WindowCall& c, int rank) {
    const int nvars = std::clamp(d.NVARS, 0, ganto::MXVARS3);
    if (c.vid > nvars) return 0;
    double values = 1;
    for (int i = 0; i < rank; ++i) {
        if (c.count[i] < 0) return 0;
        values *= c.count[i];
    }
    const int first = c.vid >= 1 ? c.vid - 1 : 0, last = c.vid >= 1 ? c.vid - 1 : nvars - 1;
    const double elements = last > first ? c.nelems : 0;
    if (elements < 0) return 0;
    double at = 0, end = 0;
    for (int v = first; v <= last; ++v) {
        const int w = ganto::words_per_value(d.VTYPE[static_cast<std::size_t>(v)]);
        end = std::max(end, at + values * w);
        at += elements * w;
    }
    return end;
}

// The call, into a buffer of exactly the words it may touch.
void call(int fid, const ganto::Bdesc3& d, const ganto::ClassicLayout& layout, const WindowCall& c, bool write) {
    const int rank = ganto::data_rank(d.FTYPE);
    if (rank < 1 || rank > 5) return;
    const double words = call_words(d, c, rank);
    if (words > MAX_RECORD_WORDS) return;
    // The record entry, slowest, comes last.
    const int record = c.start[rank - 1];
    if (write) {
        const double last = std::max(double(record), double(record) - 1 + std::max(c.count[rank - 1], 0));
        if (last * double(layout.record_size) > MAX_WRITE_BYTES) return;
    }
    const int flags[2] = {d.SDATE, d.STIME};
    call_with_exact_buffer(fid, c, write, flags, record, static_cast<std::size_t>(words));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("LOGFILE", "/dev/null", 1);
    ::setenv("PROMPTFLAG", "NO", 1);
    make_input(LNAME, "ganto-fuzz-vars", "");
    ganto::init3();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < CALLS_BYTES) return 0;
    const BinaryCalls calls = decode_calls(data);
    const std::span<const unsigned char> file(data + CALLS_BYTES, size - CALLS_BYTES);
    // Files that are not classic netCDF go to netCDF-C unchecked, as they always did: fuzzing them would
    // test netCDF-C and HDF5, not this library.
    const ganto::ClassicCheck cc = ganto::check_classic_bytes(file, static_cast<int64_t>(file.size()));
    if (cc.verdict != ganto::ClassicVerdict::valid) return 0;
    write_input(file.data(), file.size());

    if (!ganto::open3(LNAME, ganto::FSREADWRITE3, "FUZZ")) return 0;
    if (ganto::desc3(LNAME)) {
        const ganto::Bdesc3 d = ganto::bdesc3;
        const int fid = ganto::name2fid(LNAME);
        call(fid, d, cc.layout, calls.read, false);
        call(fid, d, cc.layout, calls.write, true);
    }
    ganto::close3(LNAME);
    return 0;
}
