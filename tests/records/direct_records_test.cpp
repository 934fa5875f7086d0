// Whole records of classic files moved directly between the file and the caller's buffer: the files are
// the same bytes as those netCDF writes, reads agree with netCDF's bit for bit, anything else falls back
// to netCDF, and a file that lost its data fails rather than reading zeros.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "backends/netcdf_direct.hpp"
#include "files/classic_header.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/state3.hpp"
#include "records/record_files.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;
using namespace record_tests;

// Records of at least 64 KiB per variable and layer pair, so that files open for writing take the path.
constexpr int COLS = 130, ROWS = 128, LAYS = 2;
constexpr int64_t VALUES = int64_t{COLS} * ROWS * LAYS;

Desc grid(int tstep, std::vector<Var> vars) { return gridded(COLS, ROWS, LAYS, tstep, std::move(vars)); }

const std::vector<Var> THREE = {{"F", ZUREAL}, {"I", ZUINT}, {"D", ZUDBLE}};

Words record_of(const Desc& d, int step) {
    Words all;
    for (std::size_t v = 0; v < d.vars.size(); ++v) {
        const Words w = values_of(d.vars[v].type, step, static_cast<int>(v) + 1, VALUES);
        all.insert(all.end(), w.begin(), w.end());
    }
    return all;
}

struct WriteCase {
    const char* label;
    int tstep;
    std::vector<Var> vars;
    bool all;     // write3 "ALL" rather than one variable at a time
    bool update;  // the last record is written after the file is closed and opened again for writing
};

class DirectWrites : public ::testing::TestWithParam<WriteCase> {};

// Writes the case's file at path (3 records, or 1 for a time-independent file); with netcdf_only every
// transfer goes through netCDF, else the direct path must have served some.
void write_case(const TempDir& dir, const WriteCase& c, const std::string& path, bool netcdf_only) {
    Lines log;
    const int status = in_child(dir, log, [&] {
        force_netcdf_transfers(netcdf_only);
        const Desc d = grid(c.tstep, c.vars);
        create("G", path, d);
        const int steps = c.tstep == 0 ? 1 : 3;
        for (int step = 1; step <= steps; ++step) {
            if (c.update && step == steps) {
                require(close3("G"));
                require(open3("G", FSREADWRITE3, "RECTEST"));
            }
            const int t = (step - 1) * c.tstep;
            const Words rec = record_of(d, step);
            if (c.all) {
                require(write3("G", "ALL", c.tstep == 0 ? 0 : D0, t, rec.data()));
                continue;
            }
            for (std::size_t v = 0; v < d.vars.size(); ++v) {
                const Words w = values_of(d.vars[v].type, step, static_cast<int>(v) + 1, VALUES);
                require(write3("G", d.vars[v].name, c.tstep == 0 ? 0 : D0, t, w.data()));
            }
        }
        const long direct = direct_transfer_count();
        verify("path", netcdf_only ? direct == 0 : direct >= steps);
    });
    EXPECT_EQ(status, 0);
    expect_verified(log, {"path"});
}

TEST_P(DirectWrites, FilesAreTheBytesNetcdfWrites) {
    const WriteCase& c = GetParam();
    TempDir dir;
    write_case(dir, c, dir.file("direct.nc"), false);
    write_case(dir, c, dir.file("netcdf.nc"), true);
    int64_t r1 = -1, r2 = -2;
    const std::string a = data_bytes(dir.file("direct.nc"), r1);
    const std::string b = data_bytes(dir.file("netcdf.nc"), r2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the data of the two files differ";
}

INSTANTIATE_TEST_SUITE_P(Cases, DirectWrites,
                         ::testing::Values(WriteCase{"SteppedEach", 10000, THREE, false, false},
                                           WriteCase{"SteppedAll", 10000, THREE, true, false},
                                           WriteCase{"SteppedUpdate", 10000, THREE, false, true},
                                           WriteCase{"SteppedAllUpdate", 10000, THREE, true, true},
                                           WriteCase{"TimeIndependentEach", 0, THREE, false, false},
                                           WriteCase{"TimeIndependentAll", 0, THREE, true, false},
                                           WriteCase{"OneDouble", 10000, {{"D", ZUDBLE}}, false, false}),
                         [](const auto& p) { return std::string(p.param.label); });

// Records written past the record count, in runs of several pieces (a grid of 600 x 500 x 2 cells), with
// each type of value. wrvars brings each record into existence itself, one and two records past the
// count, through the direct write's new-record branch. write3 and copy3 write a new step's time-step
// flags first, which brings its record into netCDF's count: their values then go to a record that is
// counted but lies beyond the end of the file. The files are the bytes netCDF writes.
enum class Past { wrvars, write3, copy3 };
constexpr int BIG_COLS = 600, BIG_ROWS = 500;
constexpr int64_t BIG = int64_t{BIG_COLS} * BIG_ROWS * LAYS;

// The steps written past the count: variable (from 0) and step, in order.
constexpr std::pair<std::size_t, int> PAST[] = {{0, 2}, {2, 3}, {1, 5}};

// A correction of any value by its place: its lowest byte in the host's order changes.
class ByPlace final : public ValueFix {
public:
    explicit ByPlace(int size) : size_(static_cast<std::size_t>(size)) {}
    void apply(void* values, std::size_t first, std::size_t count) override {
        auto* low = static_cast<unsigned char*>(values) + (std::endian::native == std::endian::little ? 0 : size_ - 1);
        for (std::size_t i = 0; i < count; ++i) low[i * size_] ^= static_cast<unsigned char>(1 + (first + i) % 251);
    }

private:
    std::size_t size_;
};

void write_past(const TempDir& dir, Past how, const std::string& path, bool netcdf_only) {
    Lines log;
    const int status = in_child(dir, log, [&] {
        const Desc d = gridded(BIG_COLS, BIG_ROWS, LAYS, 10000, THREE);
        if (how == Past::copy3) {
            // The input holds every step, written through netCDF.
            force_netcdf_transfers(true);
            create("IN", path + ".in", d);
            for (int step = 1; step <= 5; ++step) {
                Words all;
                for (std::size_t v = 0; v < THREE.size(); ++v) {
                    const Words w = values_of(THREE[v].type, step, static_cast<int>(v) + 1, BIG);
                    all.insert(all.end(), w.begin(), w.end());
                }
                require(write3("IN", "ALL", D0, (step - 1) * 10000, all.data()));
            }
            require(close3("IN") && open3("IN", FSREADONLY3, "RECTEST"));
        }
        force_netcdf_transfers(netcdf_only);
        create("G", path, d);
        const Words first = values_of(ZUREAL, 1, 1, BIG);
        require(write3("G", "F", D0, 0, first.data()));
        const long before = direct_transfer_count(), moved = direct_piecewise_count();
        std::vector<uint64_t> buffer(static_cast<std::size_t>(BIG));
        for (const auto& [v, step] : PAST) {
            const Var& var = THREE[v];
            const Words w = values_of(var.type, step, static_cast<int>(v) + 1, BIG);
            const int flags[2] = {D0, (step - 1) * 10000};
            const Dims5 start = {1, 1, 1, step, 0}, count = {BIG_COLS, BIG_ROWS, LAYS, 1, 0};
            if (how == Past::wrvars) {
                require(wrvars(name2fid("G"), static_cast<int>(v) + 1, flags, step, start, count, BIG, w.data()));
            } else if (how == Past::write3) {
                require(write3("G", var.name, flags[0], flags[1], w.data()));
            } else {
                ByPlace fix(var.type == ZUDBLE ? 8 : 4);
                require(copy3("IN", "G", var.name, ALLLAYERS3, flags[0], flags[1], buffer.data(), fix) ==
                        CopyResult::done);
            }
        }
        const long direct = direct_transfer_count() - before;
        // A copy reads directly too, and moves its values piece by piece.
        verify("path", netcdf_only          ? direct == 0
                       : how == Past::copy3 ? direct == 6 && direct_piecewise_count() - moved == 3
                                            : direct == 3);
        require(close3("G"));
    });
    EXPECT_EQ(status, 0);
    expect_verified(log, {"path"});
}

class DirectNewRecords : public ::testing::TestWithParam<Past> {};

TEST_P(DirectNewRecords, AreTheBytesNetcdfWrites) {
    TempDir dir;
    write_past(dir, GetParam(), dir.file("direct.nc"), false);
    write_past(dir, GetParam(), dir.file("netcdf.nc"), true);
    int64_t r1 = -1, r2 = -2;
    const std::string a = data_bytes(dir.file("direct.nc"), r1);
    const std::string b = data_bytes(dir.file("netcdf.nc"), r2);
    EXPECT_EQ(r1, 5);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b) << "the data of the two files differ";
}

INSTANTIATE_TEST_SUITE_P(
    Writers, DirectNewRecords, ::testing::Values(Past::wrvars, Past::write3, Past::copy3), [](const auto& p) {
        return std::string(p.param == Past::wrvars ? "Wrvars" : p.param == Past::write3 ? "Write3" : "Copy3");
    });

// Creates the file and writes the steps of every variable through write3, then closes it.
void write_steps(const std::string& path, const Desc& d, int steps) {
    create("G", path, d);
    for (int step = 1; step <= steps; ++step) {
        require(write3("G", "ALL", D0, (step - 1) * 10000, record_of(d, step).data()));
    }
    require(close3("G"));
}

// A file written through netCDF, then read back through read3 and through nc_get_vara on the same file.
TEST(DirectReads, AgreeWithNetcdfBitForBitAndPartialSlabsFallBack) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    const Desc d = grid(10000, THREE);
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           force_netcdf_transfers(true);
                           write_steps(path, d, 2);
                           force_netcdf_transfers(false);
                           require(open3("G", FSREADONLY3, "RECTEST"));
                           int ncid = -1;
                           require(nc_open(path.c_str(), NC_NOWRITE, &ncid) == NC_NOERR);
                           for (std::size_t v = 0; v < d.vars.size(); ++v) {
                               const int wpv = d.vars[v].type == ZUDBLE ? 2 : 1;
                               int varid = -1;
                               require(nc_inq_varid(ncid, d.vars[v].name.c_str(), &varid) == NC_NOERR);
                               const std::size_t start[4] = {1, 0, 0, 0}, count[4] = {1, LAYS, ROWS, COLS};
                               Words want(static_cast<std::size_t>(VALUES * wpv));
                               require(nc_get_vara(ncid, varid, start, count, want.data()) == NC_NOERR);
                               // Into a buffer that starts at an odd word.
                               const long before = direct_transfer_count();
                               Words got(want.size() + 2, 0xdeadbeefu);
                               verify(d.vars[v].name + " whole",
                                      read3("G", d.vars[v].name, ALLLAYERS3, D0, 10000, got.data() + 1) &&
                                          same_words(got.data() + 1, want) && got[want.size() + 1] == 0xdeadbeefu &&
                                          direct_transfer_count() == before + 1);
                               // One layer: not a whole record, so netCDF serves it.
                               std::fill(got.begin(), got.end(), 0u);
                               verify(d.vars[v].name + " layer 2",
                                      read3("G", d.vars[v].name, 2, D0, 10000, got.data()) &&
                                          same_words(got.data(), layer_of(want, 1, int64_t{COLS} * ROWS, wpv)) &&
                                          direct_transfer_count() == before + 1);
                           }
                           nc_close(ncid);
                           const long before = direct_transfer_count();
                           Words all(record_of(d, 1).size(), 0u);
                           verify("ALL", read3("G", "ALL", ALLLAYERS3, D0, 0, all.data()) &&
                                             same_words(all.data(), record_of(d, 1)) &&
                                             direct_transfer_count() == before + 3);
                       }),
              0);
    expect_verified(log, {"F whole", "F layer 2", "I whole", "I layer 2", "D whole", "D layer 2", "ALL"});
}

// The read calls (read, pread, readv) that this thread has made, as the system counts them; -1 where it
// does not count them.
long read_calls() {
    std::ifstream in("/proc/thread-self/io");
    std::string key;
    long n = -1;
    while (in >> key >> n) {
        if (key == "syscr:") return n;
    }
    return -1;
}

// A read-only slot checks that its header still places a variable with one read of the header beside the
// read of the values, and a read of every variable checks it once for all of them.
TEST(DirectReads, CheckTheHeaderWithOneReadACall) {
    if (read_calls() < 0) GTEST_SKIP() << "the system does not count read calls";
    TempDir dir;
    const std::string path = dir.file("g.nc");
    const Desc d = grid(10000, THREE);
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           write_steps(path, d, 2);
                           require(open3("G", FSREADONLY3, "RECTEST"));
                           Words got(record_of(d, 2).size(), 0u);
                           // netCDF reads the step's flags into its buffer at the first read of the step.
                           require(read3("G", "F", ALLLAYERS3, D0, 10000, got.data()));
                           const long counting = read_calls();
                           const long itself = read_calls() - counting;
                           auto reads_of = [&](const std::string& var) {
                               const long before = read_calls();
                               require(read3("G", var, ALLLAYERS3, D0, 10000, got.data()));
                               return read_calls() - before - itself;
                           };
                           long before = direct_transfer_count();
                           verify("one variable", reads_of("D") == 2 && direct_transfer_count() == before + 1 &&
                                                      same_words(got.data(), values_of(ZUDBLE, 2, 3, VALUES)));
                           before = direct_transfer_count();
                           verify("all", reads_of("ALL") == 1 + 3 && direct_transfer_count() == before + 3 &&
                                             same_words(got.data(), record_of(d, 2)));
                       }),
              0);
    expect_verified(log, {"one variable", "all"});
}

// A file whose last variable of its last record lost its last values, cut after it was opened, or a file
// of one record cut inside that record (its flags whole, as a copy still under way leaves it) before it is
// opened: the read of the step, whose flags say it is written, fails with the library's own report, not
// with zeros nor with a netCDF status.
TEST(DirectReads, TruncatedDataIsAFailure) {
    struct CutCase {
        const char* label;
        int steps;
        bool cut_before_open;
    };
    const std::vector<CutCase> cases = {{"cut while open", 2, false}, {"cut before open", 1, true}};
    for (const CutCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string path = dir.file("g.nc");
        const Desc d = grid(10000, THREE);
        Lines log;
        ASSERT_EQ(in_child(dir, log,
                           [&] {
                               write_steps(path, d, c.steps);
                               const auto size = read_file(path)->size();
                               const auto cut = [&] {
                                   require(::truncate(path.c_str(), static_cast<off_t>(size - 1000)) == 0);
                               };
                               if (c.cut_before_open) cut();
                               require(open3("G", FSREADONLY3, "RECTEST"));
                               if (!c.cut_before_open) cut();
                               mark("cut");
                               Words got(static_cast<std::size_t>(VALUES * 2), 0u);
                               const int t = (c.steps - 1) * 10000;
                               verify("fails", !read3("G", "D", ALLLAYERS3, D0, t, got.data()));
                           }),
                  0);
        expect_verified(log, {"fails"});
        EXPECT_EQ(section(log, "cut"),
                  (Lines{"     RDVARS:  the file ends before the step's values",
                         "     Error reading variable \"D               \" from file \"G               \"",
                         "     verified fails"}));
    }
}

}  // namespace
}  // namespace ganto
