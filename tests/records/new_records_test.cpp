// Writes that bring records of a classic file into existence: the clear of the bytes the new records cover
// needs no room of its own, so that a write succeeds on a nearly full device where its own values fit, and
// a write that cannot be made (the process's size limit within what it writes) fails before it changes a
// byte of the file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "files/classic_header.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "records/record_files.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

// Last: it defines macros (through <sys/ioctl.h>) that name fields of the file description.
#include <sys/mount.h>

namespace ganto {
namespace {

using namespace testkit;
using namespace record_tests;

// The date and time of hourly step `step` (from 1) of a file that starts at D0.
std::pair<int, int> hour(int step) { return {D0 + (step - 1) / 24, ((step - 1) % 24) * 10000}; }

// ---- A write whose size limit lies within what it writes ----

// Two float variables of 50 x 40 cells: records of 16 kB, written through netCDF.
constexpr int SCOLS = 50, SROWS = 40;
constexpr int64_t SN = int64_t{SCOLS} * SROWS;

Words small_record(int step) { return cat({float_values(step, 1, SN), float_values(step, 2, SN)}); }

struct FailedWrite {
    const char* label;
    bool cdf5;           // a CDF-5 file with byte and short record variables; else CDF-2
    int counted;         // the records its header counts
    double bytes_after;  // records' worth of another writer's bytes, not zeros, after the counted records
    double limit;        // where the size limit lies, in records from the end of the counted records
};

void PrintTo(const FailedWrite& c, std::ostream* os) { *os << c.label; }

// The case's file at path, closed; the size limit of the case.
void file_of_the_case(const std::string& path, const FailedWrite& c, int64_t& limit) {
    create("W", path, gridded(SCOLS, SROWS, 1, 10000, {{"F", ZUREAL}, {"G", ZUREAL}}));
    for (int step = 1; step <= c.counted; ++step)
        require(write3("W", "ALL", D0, (step - 1) * 10000, small_record(step).data()));
    require(close3("W"));
    if (c.cdf5) {
        require(run_program({"/usr/bin/env", "nccopy", "-k", "cdf5", path, path + ".copy"}, {}).status == 0);
        require(::rename((path + ".copy").c_str(), path.c_str()) == 0 &&
                add_record_variables(path, {{"Y", NC_BYTE}, {"S", NC_SHORT}}));
    }
    const ClassicLayout l = check_classic_header(path).layout;
    require(l.version == (c.cdf5 ? 5 : 2));
    const auto counted_end = static_cast<int64_t>(record_end(l, c.counted));
    std::string bytes = read_file(path).value();
    require(static_cast<int64_t>(bytes.size()) <= counted_end);
    bytes.resize(static_cast<std::size_t>(counted_end), '\0');
    bytes.append(static_cast<std::size_t>(c.bytes_after * static_cast<double>(l.record_size)), '\x5a');
    write_file(path, bytes);
    limit = counted_end + static_cast<int64_t>(c.limit * static_cast<double>(l.record_size));
}

class AWriteThatFails : public ::testing::TestWithParam<FailedWrite> {};

// The write of step 2 cannot be made within the process's size limit: write3 fails with the line of the
// clear, and the file is as it was, every byte of it, its length and its record count.
TEST_P(AWriteThatFails, LeavesTheFileAsItWas) {
    const FailedWrite& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    std::vector<std::pair<std::string, std::string>> env;
    if (!c.cdf5) env.emplace_back("GANTO_OFFSET_64", "Y");
    ASSERT_EQ(in_child(
                  dir, log,
                  [&] {
                      int64_t limit = 0;
                      file_of_the_case(path, c, limit);
                      require(open3("W", FSREADWRITE3, "RECTEST"));
                      const std::string opened = read_file(path).value();  // the open stamps the header
                      const bool written = write_within_size_limit(
                          limit, [] { return write3("W", "ALL", D0, 10000, small_record(2).data()); });
                      verify("fails", !written);
                      verify("as it was", read_file(path).value() == opened &&
                                              counted_records(path) == static_cast<std::size_t>(c.counted));
                  },
                  env),
              0);
    expect_verified(log, {"fails", "as it was"});
    EXPECT_TRUE(clear_failed(log, "File too large")) << testing::PrintToString(section(log, "write"));
}

INSTANTIATE_TEST_SUITE_P(Cases, AWriteThatFails,
                         ::testing::Values(FailedWrite{"LimitInsideTheNewRecords", false, 0, 4, 0.5},
                                           FailedWrite{"FileEndingWithinTheNewRecords", true, 1, 0.5, 0}),
                         [](const auto& p) { return std::string(p.param.label); });

// ---- A nearly full device ----

// One float variable of 130 x 128 cells, whose records of 66,568 bytes move directly.
constexpr int COLS = 130, ROWS = 128;
constexpr int64_t N = int64_t{COLS} * ROWS;
constexpr int LENGTH = 40;  // records' length of the file
constexpr int STEP = 30;    // the step written

// Whether F's record (from 1) reads as zeros through netCDF-C alone.
bool netcdf_reads_zeros(const std::string& path, int rec) {
    int ncid = -1, varid = -1;
    Words got(static_cast<std::size_t>(N), 0xdeadbeefu);
    const std::size_t start[4] = {static_cast<std::size_t>(rec - 1), 0, 0, 0}, count[4] = {1, 1, ROWS, COLS};
    const bool read = nc_open(path.c_str(), NC_NOWRITE, &ncid) == NC_NOERR &&
                      nc_inq_varid(ncid, "F", &varid) == NC_NOERR &&
                      nc_get_vara(ncid, varid, start, count, got.data()) == NC_NOERR;
    nc_close(ncid);
    return read && got == Words(got.size(), 0u);
}

// A test whose file g.nc lies on a tmpfs of 4 MiB mounted for the test; skipped where the system does not
// let it be mounted.
class ANearlyFullDevice : public ::testing::Test {
protected:
    void SetUp() override {
        mounted_ = ::mkdir(device_.c_str(), 0700) == 0 && ::mount("tmpfs", device_.c_str(), "tmpfs", 0, "size=4m") == 0;
        if (!mounted_) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    }
    void TearDown() override {
        if (mounted_ && ::umount2(device_.c_str(), 0) != 0) ::umount2(device_.c_str(), MNT_DETACH);
    }

    // In a child, with its log in the test's folder: makes the one-record file g.nc, 40 records long, and
    // opens it for writing as "W" (after its first record, `with_bytes` records hold another writer's bytes,
    // not zeros, and the rest of its length is a hole); takes all the device's room but `room` bytes with a
    // file of its own; runs body, gives the room back (for the close's fill values) and shuts down.
    int run(Lines& log, int with_bytes, int64_t room, const std::function<void(off_t length)>& body) {
        return in_child(dir_, log, [&] {
            create("W", path_, gridded(COLS, ROWS, 1, 10000, {{"F", ZUREAL}}));
            require(write3("W", "F", D0, 0, float_values(1, 1, N).data()) && close3("W"));
            const ClassicLayout l = check_classic_header(path_).layout;
            std::string bytes = read_file(path_).value();
            require(bytes.size() == record_end(l, 1));
            bytes.append(static_cast<std::size_t>(with_bytes * l.record_size), '\xa5');
            write_file(path_, bytes);
            const auto length = static_cast<off_t>(record_end(l, LENGTH));
            require(::truncate(path_.c_str(), length) == 0 && open3("W", FSREADWRITE3, "RECTEST"));
            struct statvfs sv {};
            require(::statvfs(device_.c_str(), &sv) == 0);
            const auto take = static_cast<int64_t>(sv.f_bavail) * static_cast<int64_t>(sv.f_frsize) - room;
            const int fd = ::open(filler_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            require(fd >= 0 && take > 0 && ::fallocate(fd, 0, 0, static_cast<off_t>(take)) == 0 && ::close(fd) == 0);
            body(length);
            require(::unlink(filler_.c_str()) == 0);
        });
    }

    TempDir dir_;
    const std::string device_ = dir_.file("device");
    const std::string path_ = device_ + "/g.nc";
    const std::string filler_ = device_ + "/filler";
    bool mounted_ = false;
};

class AStepFarAhead : public ANearlyFullDevice, public ::testing::WithParamInterface<int> {};

// The file of ANearlyFullDevice, with 300 kB left: the write of step 30 brings records 2 to 30 into
// existence. Their clear needs no room, so that the write succeeds as netCDF-C alone would make it: the
// file keeps its length, record 30 reads back, and the records before it read as zeros.
TEST_P(AStepFarAhead, IsWrittenOnANearlyFullDevice) {
    Lines log;
    ASSERT_EQ(run(log, GetParam(), 300000,
                  [&](off_t length) {
                      const auto [jdate, jtime] = hour(STEP);
                      const Words f = float_values(STEP, 1, N);
                      verify("written", write3("W", "F", jdate, jtime, f.data()));
                      struct stat st {};
                      verify("length kept", ::stat(path_.c_str(), &st) == 0 && st.st_size == length);
                      Words got(f.size(), 0u);
                      verify("read back", read3("W", "F", ALLLAYERS3, jdate, jtime, got.data()) && got == f);
                      bool zeros = true;
                      for (int rec = 2; rec < STEP; ++rec) zeros = zeros && netcdf_reads_zeros(path_, rec);
                      verify("zeros before it", zeros);
                  }),
              0);
    expect_verified(log, {"written", "length kept", "read back", "zeros before it"});
}

INSTANTIATE_TEST_SUITE_P(RecordsWithBytes, AStepFarAhead, ::testing::Values(0, 4),
                         [](const auto& p) { return std::string(p.param == 0 ? "AllAHole" : "FourThenAHole"); });

// With 100 kB left, the blocks of what the write of step 30 writes (the flags of the records it brings into
// existence, and its record) do not fit: it fails with the line of the clear before it changes the file,
// whose other writer's bytes stay.
TEST_F(ANearlyFullDevice, FailsAWriteWithoutRoomForWhatItWritesBeforeItChangesTheFile) {
    Lines log;
    ASSERT_EQ(run(log, 4, 100000,
                  [&](off_t) {
                      const std::string opened = read_file(path_).value();
                      const auto [jdate, jtime] = hour(STEP);
                      mark("write");
                      verify("fails", !write3("W", "F", jdate, jtime, float_values(STEP, 1, N).data()));
                      verify("as it was", read_file(path_).value() == opened && counted_records(path_) == 1);
                  }),
              0);
    expect_verified(log, {"fails", "as it was"});
    EXPECT_TRUE(clear_failed(log, "No space left on device")) << testing::PrintToString(section(log, "write"));
}

}  // namespace
}  // namespace ganto
