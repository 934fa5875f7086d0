// Classic files read while they are written, by another slot of this process or by another process: a
// reader follows a header that grew once it synchronises, a file whose last record is written in part
// opens, and every value read agrees bit for bit with what netCDF-C alone reads from the same file. What
// follows the records a file's header counts (another writer's records not counted yet, bytes netCDF left)
// stays when the file is opened for writing, until a write through the slot brings records into
// existence over it; records that another writer counts while the library holds the file stay too.
#include <gtest/gtest.h>
#include <netcdf.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "backends/buffered.hpp"
#include "backends/netcdf_direct.hpp"
#include "ganto/attributes.hpp"
#include "ganto/buffered.hpp"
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

// Records of at least 64 KiB per variable, so that the writer's slot moves them directly too.
constexpr int COLS = 130, ROWS = 128, LAYS = 2;
constexpr int64_t N = int64_t{COLS} * ROWS * LAYS;
const std::vector<Var> THREE = {{"F", ZUREAL}, {"I", ZUINT}, {"D", ZUDBLE}};

Desc grid() { return gridded(COLS, ROWS, LAYS, 10000, THREE); }

// The words of one record of variable v.
std::size_t words(std::size_t v) { return static_cast<std::size_t>(N * (THREE[v].type == ZUDBLE ? 2 : 1)); }

Words values(std::size_t v, int step) { return values_of(THREE[v].type, step, static_cast<int>(v) + 1, N); }

Words record(int step) { return cat({values(0, step), values(1, step), values(2, step)}); }

// The writer "W" creates the file, writes its first step whole and stops between two variables of its
// second: the file ends where F of the second step ends.
void write_step_and_a_half(const std::string& path) {
    create("W", path, grid());
    require(write3("W", "ALL", D0, 0, record(1).data()));
    require(write3("W", "F", D0, 10000, values(0, 2).data()));
}

// The writer "W" creates the file, writes its steps 1 to last whole and closes it.
void write_steps(const std::string& path, int last) {
    create("W", path, grid());
    for (int step = 1; step <= last; ++step) require(write3("W", "ALL", D0, (step - 1) * 10000, record(step).data()));
    require(close3("W"));
}

// The words netCDF-C alone reads from the file, opened afresh: variable v's record (from 1).
Words netcdf_reads(const std::string& path, std::size_t v, int rec) {
    int ncid = -1, varid = -1;
    Words out(words(v), 0xdeadbeefu);
    const std::size_t start[4] = {static_cast<std::size_t>(rec - 1), 0, 0, 0}, count[4] = {1, LAYS, ROWS, COLS};
    require(nc_open(path.c_str(), NC_NOWRITE, &ncid) == NC_NOERR);
    require(nc_inq_varid(ncid, THREE[v].name.c_str(), &varid) == NC_NOERR);
    require(nc_get_vara(ncid, varid, start, count, out.data()) == NC_NOERR);
    nc_close(ncid);
    return out;
}

// read3 of variable v at the step, all layers; the words, or none when it fails.
Words read_step(const std::string& lname, std::size_t v, int step) {
    Words got(words(v), 0u);
    if (!read3(lname, THREE[v].name, ALLLAYERS3, D0, (step - 1) * 10000, got.data())) return {};
    return got;
}

// rdvars of variable v's record (from 1), which takes no flags, into a buffer full of bytes that are not
// zeros; the words, or none when it fails.
Words read_record(const std::string& lname, std::size_t v, int rec) {
    Words got(words(v), 0xdeadbeefu);
    const Dims5 start = {1, 1, 1, rec, 0}, count = {COLS, ROWS, LAYS, 1, 0};
    if (!rdvars(name2fid(lname), static_cast<int>(v) + 1, start, count, N, got.data())) return {};
    return got;
}

// rdvars of every variable's record (from 1); the words, or none when it fails.
Words read_all_records(const std::string& lname, int rec) {
    Words got(record(1).size(), 0u);
    const Dims5 start = {1, 1, 1, rec, 0}, count = {COLS, ROWS, LAYS, 1, 0};
    if (!rdvars(name2fid(lname), -1, start, count, N, got.data())) return {};
    return got;
}

// Through netCDF alone: makes room for 8 KiB more of header (the data move to make it), and gives F an
// attribute of note characters unless note is 0.
bool make_room(const std::string& path, std::size_t note) {
    int ncid = -1, varid = -1;
    const std::string text(note, 'n');
    bool ok = nc_open(path.c_str(), NC_WRITE, &ncid) == NC_NOERR && nc_redef(ncid) == NC_NOERR;
    if (note > 0) {
        ok = ok && nc_inq_varid(ncid, "F", &varid) == NC_NOERR &&
             nc_put_att_text(ncid, varid, "NOTE", note, text.data()) == NC_NOERR;
    }
    ok = ok && nc__enddef(ncid, 8192, 4, 0, 4) == NC_NOERR;
    return nc_close(ncid) == NC_NOERR && ok;
}

// The bytes of variable varid's entry in the layout's list of variables.
std::string entry_bytes(const ClassicLayout& l, std::size_t varid) {
    const ClassicVariable& v = l.variables.at(varid);
    return {l.list.begin() + (v.entry_at - l.list_at), l.list.begin() + (v.entry_end - l.list_at)};
}

// The length of the attribute that F is given: 0, or long enough to put the entries after it far from the
// count of the list of variables, where the check of their place reads the two apart.
class RecordGrownInPlace : public ::testing::TestWithParam<std::size_t> {};

// A record variable is added after the others where the header has room for it: every other entry keeps
// its bytes and its place, while the record grows and the records after the first move. A read-only slot
// leaves its reads to netCDF (one variable, and all of them in one call) until it synchronises, and then
// reads them directly where they now lie; a slot open for writing reads them there at once.
TEST_P(RecordGrownInPlace, ReadersFollowIt) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           write_steps(path, 3);
                           require(make_room(path, GetParam()));
                           ::setenv("R", path.c_str(), 1);
                           require(open3("R", FSREADONLY3, "RECTEST") && open3("W", FSREADWRITE3, "RECTEST"));
                           long before = direct_transfer_count();
                           verify("before",
                                  read_record("R", 2, 2) == values(2, 2) && read_all_records("R", 2) == record(2) &&
                                      read_record("W", 2, 2) == values(2, 2) && direct_transfer_count() == before + 5);
                           const ClassicLayout was = check_classic_header(path).layout;
                           require(add_record_variables(path, {{"X", NC_FLOAT}}));
                           const ClassicLayout now = check_classic_header(path).layout;
                           bool kept = now.list_at == was.list_at && now.record_size > was.record_size;
                           for (std::size_t varid = 0; varid < was.variables.size(); ++varid) {
                               kept = kept && now.variables.at(varid).entry_at == was.variables[varid].entry_at &&
                                      entry_bytes(now, varid) == entry_bytes(was, varid);
                           }
                           verify("entries kept", kept && netcdf_reads(path, 2, 2) == values(2, 2));
                           before = direct_transfer_count();
                           const bool untaken = !read_record("R", 2, 2).empty() && !read_all_records("R", 2).empty() &&
                                                direct_transfer_count() == before;
                           verify("unsynchronised", untaken);
                           before = direct_transfer_count();
                           verify("writing", read_record("W", 2, 2) == values(2, 2) &&
                                                 read_record("W", 1, 3) == values(1, 3) &&
                                                 direct_transfer_count() == before + 2);
                           require(syncfid(name2fid("R")));
                           before = direct_transfer_count();
                           verify("synchronised", read_record("R", 2, 2) == values(2, 2) &&
                                                      read_all_records("R", 3) == record(3) &&
                                                      direct_transfer_count() == before + 4);
                       }),
              0);
    expect_verified(log, {"before", "entries kept", "unsynchronised", "writing", "synchronised"});
}

INSTANTIATE_TEST_SUITE_P(Entries, RecordGrownInPlace, ::testing::Values(std::size_t{0}, std::size_t{40000}),
                         [](const auto& p) { return std::string(p.param == 0 ? "NearTheCount" : "FarFromTheCount"); });

// Who writes the file while this process reads it.
enum class Writer { same_process, other_process };

// Runs write here, or in a second process that keeps the file open for writing until read, here, is done.
void while_written(Writer who, const std::function<void()>& write, const std::function<void()>& read) {
    if (who == Writer::same_process) {
        write();
        read();
        return;
    }
    int written[2], finished[2];
    require(::pipe(written) == 0 && ::pipe(finished) == 0);
    const pid_t pid = ::fork();
    require(pid >= 0);
    if (pid == 0) {
        ::close(written[0]);
        ::close(finished[1]);
        write();
        char c = 1;
        if (::write(written[1], &c, 1) != 1 || ::read(finished[0], &c, 1) != 1) ::_exit(CHECK_FAILED);
        // The writer's file stays open to the end: it leaves as a process ends, without closing.
        ::_exit(0);
    }
    ::close(written[1]);
    ::close(finished[0]);
    char c = 0;
    require(::read(written[0], &c, 1) == 1);  // the writer ended before its signal: it failed
    read();
    require(::write(finished[1], &c, 1) == 1);
    int status = -1;
    require(::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

class FilesBeingWritten : public ::testing::TestWithParam<Writer> {};

// The writer opens the file again for writing, adds an attribute that moves every record (the header grows
// by several kilobytes) and writes a third step. A reader that synchronises, or reads a volatile file, reads
// all three steps where they now lie, directly; before it synchronises, it reads what netCDF alone reads.
TEST_P(FilesBeingWritten, ReadersFollowAHeaderThatGrew) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           write_steps(path, 2);
                           ::setenv("R", path.c_str(), 1);
                           ::setenv("V", (path + " -v").c_str(), 1);
                           require(open3("R", FSREADONLY3, "RECTEST") && open3("V", FSREADONLY3, "RECTEST"));
                           verify("before",
                                  read_step("R", 0, 1) == values(0, 1) && read_step("V", 0, 1) == values(0, 1));
                           const std::string note(6000, 'n');
                           while_written(
                               GetParam(),
                               [&] {
                                   require(open3("W", FSREADWRITE3, "RECTEST"));
                                   require(wrattc("W", "ALL", "NOTE", note));
                                   require(write3("W", "ALL", D0, 20000, record(3).data()));
                               },
                               [&] {
                                   // Not synchronised yet: whatever netCDF alone reads for the slot, from
                                   // the header it holds; the direct path steps aside.
                                   const long untaken = direct_transfer_count();
                                   const Words direct = read_step("R", 0, 1);
                                   force_netcdf_transfers(true);
                                   const Words alone = read_step("R", 0, 1);
                                   force_netcdf_transfers(false);
                                   verify("unsynchronised", direct == alone && direct_transfer_count() == untaken);
                                   require(syncfid(name2fid("R")));
                                   const long before = direct_transfer_count();
                                   bool same = true;
                                   for (int step = 1; step <= 3; ++step) {
                                       for (std::size_t v = 0; v < THREE.size(); ++v) {
                                           const Words want = netcdf_reads(path, v, step);
                                           same = same && want == values(v, step) && read_step("R", v, step) == want &&
                                                  read_step("V", v, step) == want;
                                       }
                                   }
                                   verify("synchronised", same && direct_transfer_count() == before + 18);
                               });
                       }),
              0);
    expect_verified(log, {"before", "unsynchronised", "synchronised"});
}

// The writer stops between two variables of its second step: the file ends where its last value written
// ends, inside the last record. It opens; the steps written read as written, the variables the step lacks
// read as not written, and reads that take no flags give what netCDF-C alone gives.
TEST_P(FilesBeingWritten, ALastRecordWrittenInPartOpens) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           init3();  // here, so that the writer's process does not choose the log
                           ::setenv("R", path.c_str(), 1);
                           while_written(
                               GetParam(), [&] { write_step_and_a_half(path); },
                               [&] {
                                   verify("opens", open3("R", FSREADONLY3, "RECTEST"));
                                   bool written = read_step("R", 0, 2) == values(0, 2);
                                   for (std::size_t v = 0; v < THREE.size(); ++v) {
                                       written = written && read_step("R", v, 1) == values(v, 1);
                                   }
                                   verify("written", written);
                                   mark("not written");
                                   verify("not written", read_step("R", 1, 2).empty() && read_step("R", 2, 2).empty());
                                   mark("without flags");
                                   verify("without flags", read_record("R", 1, 2) == netcdf_reads(path, 1, 2) &&
                                                               read_record("R", 2, 2) == netcdf_reads(path, 2, 2));
                               });
                       }),
              0);
    expect_verified(log, {"opens", "written", "not written", "without flags"});
    const Lines missing = section(log, "not written");
    for (const char* v : {"I", "D"}) {
        EXPECT_TRUE(std::any_of(missing.begin(), missing.end(), [&](const std::string& l) {
            return l.find("Time step not available in file R                for variable " + std::string(v)) !=
                   std::string::npos;
        })) << v;
    }
    EXPECT_EQ(section(log, "without flags"), Lines{"     verified without flags"});
}

INSTANTIATE_TEST_SUITE_P(Writers, FilesBeingWritten, ::testing::Values(Writer::same_process, Writer::other_process),
                         [](const auto& p) {
                             return std::string(p.param == Writer::same_process ? "SecondSlot" : "SecondProcess");
                         });

// In the writer's own slot, a step that lies beyond the end of the file (never written, with netCDF's fill
// mode off) reads through rdvars and the in-memory fill as netCDF-C alone reads it.
TEST(FilesBeingWritten, ReadsWithoutFlagsOfValuesNeverWritten) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           write_step_and_a_half(path);
                           const int fid = name2fid("W");
                           const Dims5 start = {1, 1, 1, 2, 0}, count = {COLS, ROWS, LAYS, 1, 0};
                           const Words want_i = netcdf_reads(path, 1, 2);
                           mark("reads");
                           verify("rdvars", read_record("W", 1, 2) == want_i &&
                                                read_record("W", 2, 2) == netcdf_reads(path, 2, 2));
                           const bool filled = bufvgt3(fid, 2, true, start, count, N, 0, 0);
                           const BufferRef buf = buffer_of(fid, 2);
                           verify("in memory", filled && buf.bytes == want_i.size() * 4 &&
                                                   std::memcmp(buf.data, want_i.data(), buf.bytes) == 0);
                       }),
              0);
    expect_verified(log, {"rdvars", "in memory"});
    EXPECT_EQ(section(log, "reads"), (Lines{"     verified rdvars", "     verified in memory"}));
}

// The doubles netCDF-C alone reads from the file, opened afresh: n values of variable D's record (from 1).
std::vector<double> netcdf_doubles(const std::string& path, std::size_t n, int rec) {
    int ncid = -1, varid = -1, ndims = 0;
    std::vector<double> out(n, -1.0);
    std::size_t start[NC_MAX_VAR_DIMS] = {static_cast<std::size_t>(rec - 1)}, count[NC_MAX_VAR_DIMS] = {1};
    require(nc_open(path.c_str(), NC_NOWRITE, &ncid) == NC_NOERR && nc_inq_varid(ncid, "D", &varid) == NC_NOERR);
    int dims[NC_MAX_VAR_DIMS];
    require(nc_inq_varndims(ncid, varid, &ndims) == NC_NOERR && nc_inq_vardimid(ncid, varid, dims) == NC_NOERR);
    for (int k = 1; k < ndims; ++k) require(nc_inq_dimlen(ncid, dims[k], &count[k]) == NC_NOERR);
    require(nc_get_vara_double(ncid, varid, start, count, out.data()) == NC_NOERR);
    nc_close(ncid);
    return out;
}

bool all_zero_bits(const std::vector<double>& values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::bit_cast<uint64_t>(v) == 0; });
}

// A file that nccopy wrote in place of one with a long header ends with bytes after its last record (the
// rest of netCDF's last buffer block, text of the header). Opened again for writing, a step written far
// ahead brings the steps before it into existence unwritten: read without flags (rdvars into an in-memory
// buffer, and a window of it), and by netCDF-C alone, they are zeros, not those bytes.
TEST(FilesBeingWritten, StepsNeverWrittenOfAFileCopiedByNccopyReadAsZeros) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    constexpr int NC = 2, NR = 7, NL = 3;
    constexpr std::size_t VALUES = NC * NR * NL;
    Lines log;
    ASSERT_EQ(
        in_child(
            dir, log,
            [&] {
                create("A", path, gridded(NC, NR, NL, 10000, {{"D", ZUDBLE}}));
                ::setenv("B", path.c_str(), 1);
                require(open3("B", FSREADONLY3, "RECTEST"));
                std::string text(67364, ' ');
                for (std::size_t k = 0; k < text.size(); ++k)
                    text[k] = static_cast<char>('!' + (k * 7919 + k / 13) % 90);
                require(wrattc("A", "ALL", "NOTE", text));
                const Words first = double_values(1, 1, VALUES);
                require(write3("A", "ALL", D0, 0, first.data()));
                require(syncfid(name2fid("B")));
                Words got(first.size(), 0u);
                verify("read while written", read3("B", "D", ALLLAYERS3, D0, 0, got.data()) && got == first);
                require(syncfid(name2fid("A")) && close3("A") && close3("B"));
                require(run_program({"/usr/bin/env", "nccopy", "-k", "classic", path, path + ".copy"}, {}).status == 0);
                require(::rename((path + ".copy").c_str(), path.c_str()) == 0);

                require(open3("A", FSUNKNOWN3, "RECTEST"));
                const Words tenth = double_values(10, 1, VALUES);
                require(write3("A", "D", D0, 90000, tenth.data()));
                const int fid = name2fid("A");
                const Dims5 start = {1, 1, 1, 4, 0}, count = {NC, NR, NL, 1, 0};
                std::vector<double> window(VALUES, -1.0);
                verify("in memory", bufvgt3d(fid, 1, true, start, count, VALUES, 0, 0) &&
                                        bufxtr3d(fid, 1, 1, NL, 1, NR, 1, NC, NL, NR, NC, 0, window.data()) &&
                                        all_zero_bits(window));
                verify("netcdf alone", all_zero_bits(netcdf_doubles(path, VALUES, 4)));
                verify("written", read3("A", "D", ALLLAYERS3, D0, 0, got.data()) && got == first &&
                                      read3("A", "D", ALLLAYERS3, D0, 90000, got.data()) && got == tenth);
            }),
        0);
    expect_verified(log, {"read while written", "in memory", "netcdf alone", "written"});
}

// Another program's file: 200 x 150 floats A and B, and two hourly steps, written and closed by the library
// under the logical name "W".
constexpr int WCOLS = 200, WROWS = 150;
constexpr int64_t WN = int64_t{WCOLS} * WROWS;

void write_two_steps(const std::string& path) {
    create("W", path, gridded(WCOLS, WROWS, 1, 10000, {{"A", ZUREAL}, {"B", ZUREAL}}));
    for (int step = 1; step <= 2; ++step) {
        require(write3("W", "ALL", D0, (step - 1) * 10000,
                       cat({float_values(step, 1, WN), float_values(step, 2, WN)}).data()));
    }
    require(close3("W"));
}

const std::vector<int> UNCOUNTED_FLAGS = pairs(2, {{D0, 20000}, {D0, 30000}});

// Variable v's (1: A, 2: B) values of records 3 and 4 as the writer of uncounted records puts them.
Words uncounted_values(int v) { return cat({float_values(3, v, WN), float_values(4, v, WN)}); }

// A writer of netCDF-C alone, on a dataset of its own opened without NC_SHARE, as other programs write:
// it puts TFLAG, A and B of records 3 and 4, which netCDF counts in the file only at its sync or close.
// The dataset's id.
int write_uncounted_records(const std::string& path) {
    int ncid = -1, varid = -1;
    require(nc_open(path.c_str(), NC_WRITE, &ncid) == NC_NOERR);
    const std::size_t fstart[3] = {2, 0, 0}, fcount[3] = {2, 2, 2};
    require(nc_inq_varid(ncid, "TFLAG", &varid) == NC_NOERR &&
            nc_put_vara_int(ncid, varid, fstart, fcount, UNCOUNTED_FLAGS.data()) == NC_NOERR);
    const std::size_t start[4] = {2, 0, 0, 0}, count[4] = {2, 1, WROWS, WCOLS};
    for (int v = 1; v <= 2; ++v) {
        require(nc_inq_varid(ncid, v == 1 ? "A" : "B", &varid) == NC_NOERR &&
                nc_put_vara(ncid, varid, start, count, uncounted_values(v).data()) == NC_NOERR);
    }
    return ncid;
}

// Whether netCDF-C alone, opening the file afresh, finds in the n records from `first` (from 1) the flags
// given, and in A and B (v = 1, 2) the words values(v).
bool netcdf_holds(const std::string& path, std::size_t first, std::size_t n, const std::vector<int>& flags,
                  const std::function<Words(int)>& values) {
    int ncid = -1, varid = -1;
    bool same = nc_open(path.c_str(), NC_NOWRITE, &ncid) == NC_NOERR;
    std::vector<int> got_flags(flags.size(), 0);
    const std::size_t fstart[3] = {first - 1, 0, 0}, fcount[3] = {n, 2, 2};
    same = same && nc_inq_varid(ncid, "TFLAG", &varid) == NC_NOERR &&
           nc_get_vara_int(ncid, varid, fstart, fcount, got_flags.data()) == NC_NOERR && got_flags == flags;
    const std::size_t start[4] = {first - 1, 0, 0, 0}, count[4] = {n, 1, WROWS, WCOLS};
    for (int v = 1; v <= 2; ++v) {
        Words got(n * static_cast<std::size_t>(WN), 0u);
        same = same && nc_inq_varid(ncid, v == 1 ? "A" : "B", &varid) == NC_NOERR &&
               nc_get_vara(ncid, varid, start, count, got.data()) == NC_NOERR && got == values(v);
    }
    nc_close(ncid);
    return same;
}

// Whether netCDF-C alone, opening the file afresh, finds that many records, records 3 and 4 as the writer
// put them.
bool holds_the_writers_records(const std::string& path, std::size_t records = 4) {
    return counted_records(path) == records && netcdf_holds(path, 3, 2, UNCOUNTED_FLAGS, uncounted_values);
}

// What the library does with the file meanwhile: it opens it for writing and closes it, writing nothing or
// a step within the records the header counts.
enum class Update { nothing, within_counted_records };

void open_for_writing_and_close(Update u) {
    require(open3("W", FSREADWRITE3, "RECTEST"));
    if (u == Update::within_counted_records) require(write3("W", "A", D0, 10000, float_values(5, 1, WN).data()));
    require(close3("W"));
}

class UncountedRecords : public ::testing::TestWithParam<Update> {};

// A writer has put records 3 and 4 and not counted them yet when the library opens the file for writing
// and closes it: the library leaves the file's length as it was, and once the writer closes, the header
// counts four records whose last two hold every value as the writer put it.
TEST_P(UncountedRecords, SurviveWhileTheirWriterWrites) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           write_two_steps(path);
                           const int writer = write_uncounted_records(path);
                           const std::size_t length = read_file(path).value().size();
                           open_for_writing_and_close(GetParam());
                           verify("length kept", read_file(path).value().size() == length);
                           verify("writer closes", nc_close(writer) == NC_NOERR);
                           verify("records kept", holds_the_writers_records(path));
                       }),
              0);
    expect_verified(log, {"length kept", "writer closes", "records kept"});
}

// The writer is killed before its close: what it wrote of records 3 and 4 lies after the records the header
// counts. An open for writing and a close leave the file's length and every one of those bytes as they were.
TEST_P(UncountedRecords, OfAWriterKilledBeforeItsCloseStay) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(
        in_child(dir, log,
                 [&] {
                     write_two_steps(path);
                     const pid_t pid = ::fork();
                     require(pid >= 0);
                     if (pid == 0) {
                         write_uncounted_records(path);
                         ::raise(SIGKILL);
                     }
                     int status = 0;
                     require(::waitpid(pid, &status, 0) == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
                     const std::size_t counted_end = record_end(check_classic_header(path).layout, 2);
                     const std::string left = read_file(path).value();
                     require(counted_records(path) == 2 && left.size() > counted_end);
                     open_for_writing_and_close(GetParam());
                     const std::string now = read_file(path).value();
                     verify("kept", now.size() == left.size() &&
                                        now.compare(counted_end, std::string::npos, left, counted_end) == 0);
                 }),
        0);
    expect_verified(log, {"kept"});
}

INSTANTIATE_TEST_SUITE_P(Updates, UncountedRecords, ::testing::Values(Update::nothing, Update::within_counted_records),
                         [](const auto& p) {
                             return std::string(p.param == Update::nothing ? "OpenedAndClosed" : "WrittenWithin");
                         });

// How the library moves the values it writes: directly, or through netCDF.
enum class Transfers { direct, through_netcdf };

// Whether netCDF-C alone, opening the file afresh, finds record 5 as the library's write of A at 4:00 and
// its close leave it: A's values and flags, and B, never written, with netCDF's fill value and flags that
// say so.
bool holds_the_librarys_record(const std::string& path) {
    const Words fill(static_cast<std::size_t>(WN), std::bit_cast<uint32_t>(NC_FILL_FLOAT));
    return netcdf_holds(path, 5, 1, {D0, 40000, NC_FILL_INT, NC_FILL_INT},
                        [&](int v) { return v == 1 ? float_values(5, 1, WN) : fill; });
}

class RecordsOfAnotherWriter : public ::testing::TestWithParam<Transfers> {};

// While the library holds the file open for writing, a writer of netCDF-C alone puts records 3 and 4 and
// closes: the header counts them, the slot's own count does not. The library's write of A at 4:00 brings
// only record 5 into existence, directly or through netCDF: once the library closes, records 3 and 4 hold
// every flag and value as the writer put them, and only record 5 gets fill values where it was not written.
TEST_P(RecordsOfAnotherWriter, CountedWhileTheFileIsOpenStay) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           write_two_steps(path);
                           require(open3("W", FSREADWRITE3, "RECTEST"));
                           verify("writer closes", nc_close(write_uncounted_records(path)) == NC_NOERR);
                           const bool direct = GetParam() == Transfers::direct;
                           force_netcdf_transfers(!direct);
                           const long before = direct_transfer_count();
                           const bool written = write3("W", "A", D0, 40000, float_values(5, 1, WN).data());
                           force_netcdf_transfers(false);
                           verify("written", written && (direct_transfer_count() == before + 1) == direct);
                           verify("closed", close3("W"));
                           verify("records kept", holds_the_writers_records(path, 5));
                           verify("record 5", holds_the_librarys_record(path));
                       }),
              0);
    expect_verified(log, {"writer closes", "written", "closed", "records kept", "record 5"});
}

INSTANTIATE_TEST_SUITE_P(WrittenBy, RecordsOfAnotherWriter,
                         ::testing::Values(Transfers::direct, Transfers::through_netcdf), [](const auto& p) {
                             return std::string(p.param == Transfers::direct ? "Direct" : "ThroughNetcdf");
                         });

// How a write through the slot "W" brings records into existence.
enum class Extension { write3, wrvars, wrvars_through_netcdf, wrtflag };

// Writes step `step` of F (wrtflag: only its flag) through "W" the way given, wrvars directly or through
// netCDF when asked to: whether the write says it succeeded.
bool write_step(Extension how, int step) {
    const int fid = name2fid("W");
    const int flags[2] = {D0, (step - 1) * 10000};
    const Dims5 start = {1, 1, 1, step, 0}, count = {COLS, ROWS, LAYS, 1, 0};
    const Words f = values(0, step);
    switch (how) {
        case Extension::write3: return write3("W", "F", D0, (step - 1) * 10000, f.data());
        case Extension::wrvars: return wrvars(fid, 1, flags, step, start, count, N, f.data());
        case Extension::wrvars_through_netcdf: {
            force_netcdf_transfers(true);
            const bool written = wrvars(fid, 1, flags, step, start, count, N, f.data());
            force_netcdf_transfers(false);
            return written;
        }
        case Extension::wrtflag: break;
    }
    return wrtflag(fid, 1, flags, step);
}

// The write of step `step` succeeds, and the records up to the step come into existence; wrvars moves the
// record directly, or through netCDF when asked to.
void extend(Extension how, int step) {
    const long before = direct_transfer_count();
    require(write_step(how, step));
    if (how == Extension::wrvars) require(direct_transfer_count() == before + 1);
    if (how == Extension::wrvars_through_netcdf) require(direct_transfer_count() == before);
}

// Through netCDF alone: defines a fixed variable before the records, a grid mapping as the CF convention
// has it (the records move after it).
bool add_grid_mapping(const std::string& path) {
    int ncid = -1, varid = -1;
    const std::string name = "lambert_conformal_conic";
    bool ok = nc_open(path.c_str(), NC_WRITE, &ncid) == NC_NOERR && nc_redef(ncid) == NC_NOERR &&
              nc_def_var(ncid, "crs", NC_INT, 0, nullptr, &varid) == NC_NOERR &&
              nc_put_att_text(ncid, varid, "grid_mapping_name", name.size(), name.data()) == NC_NOERR &&
              nc_enddef(ncid) == NC_NOERR;
    return nc_close(ncid) == NC_NOERR && ok;
}

// A closed file of one step whose records move directly (with a fixed variable before them when asked),
// with three and a half records of bytes that are not zeros appended to it by other means: its bytes, and
// where its first record ends.
std::string file_with_bytes_after_its_record(const std::string& path, std::size_t& first_end,
                                             bool grid_mapping = false) {
    create("W", path, grid());
    require(write3("W", "ALL", D0, 0, record(1).data()));
    require(close3("W"));
    if (grid_mapping) require(add_grid_mapping(path));
    const ClassicLayout l = check_classic_header(path).layout;
    first_end = record_end(l, 1);
    require(read_file(path).value().size() == first_end);
    const std::string bytes =
        read_file(path).value() + std::string(record_end(l, 4) + l.record_size / 2 - first_end, '\xa5');
    write_file(path, bytes);
    return bytes;
}

// Whether variable v's record (from 1) reads as zeros through the slot "W" and through netCDF-C alone.
bool reads_zeros(const std::string& path, std::size_t v, int rec) {
    const Words zeros(words(v), 0u);
    return read_record("W", v, rec) == zeros && netcdf_reads(path, v, rec) == zeros;
}

// Step 3 written the way given brings records 2 and 3 into existence within the bytes appended to the file
// of file_with_bytes_after_its_record: what they never get written reads as zeros through the slot and
// through netCDF-C alone, and the bytes after record 3 stay.
void extend_over_the_bytes(Extension how, const std::string& path, const std::string& bytes) {
    const bool f_written = how != Extension::wrtflag;
    extend(how, 3);
    const std::size_t third_end = record_end(check_classic_header(path).layout, 3);
    const std::string now = read_file(path).value();
    verify("after the new records", now.size() == bytes.size() && now.substr(third_end) == bytes.substr(third_end));
    verify("within the file", reads_zeros(path, 0, 2) && reads_zeros(path, 1, 2) && reads_zeros(path, 2, 2) &&
                                  reads_zeros(path, 1, 3) && reads_zeros(path, 2, 3) &&
                                  (f_written ? read_record("W", 0, 3) == values(0, 3) : reads_zeros(path, 0, 3)));
}

class BytesAfterTheRecords : public ::testing::TestWithParam<Extension> {};

// The bytes after the record of a file opened for writing stay until a write brings records into existence
// over them. Step 3 brings records 2 and 3 into existence within the appended bytes: what they never get
// written reads as zeros through the slot and through netCDF-C alone, and the bytes after record 3 stay.
// Step 5 then brings records 4 and 5 into existence where the file ends: it keeps its length, and they
// read the same.
TEST_P(BytesAfterTheRecords, StayUntilNewRecordsCoverThem) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           std::size_t first_end = 0;
                           const std::string bytes = file_with_bytes_after_its_record(path, first_end);
                           require(open3("W", FSREADWRITE3, "RECTEST"));
                           verify("opened", read_file(path).value().substr(first_end) == bytes.substr(first_end));
                           const bool f_written = GetParam() != Extension::wrtflag;
                           extend_over_the_bytes(GetParam(), path, bytes);
                           extend(GetParam(), 5);
                           // Not grown: what the file does not hold reads as zeros, beyond its end.
                           const std::size_t fifth_end = record_end(check_classic_header(path).layout, 5);
                           verify("where the file ends",
                                  read_file(path).value().size() < fifth_end && reads_zeros(path, 0, 4) &&
                                      reads_zeros(path, 1, 4) && reads_zeros(path, 2, 4) && reads_zeros(path, 1, 5) &&
                                      reads_zeros(path, 2, 5) &&
                                      (f_written ? read_record("W", 0, 5) == values(0, 5) : reads_zeros(path, 0, 5)));
                       }),
              0);
    expect_verified(log, {"opened", "after the new records", "within the file", "where the file ends"});
}

// A fixed variable lies before the records (a grid mapping that another tool added): the new records end
// where the header places the records, so that record 3 reads as zeros to its last value.
TEST_P(BytesAfterTheRecords, NewRecordsEndWhereTheRecordsEndAfterAFixedVariable) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           std::size_t first_end = 0;
                           const std::string bytes = file_with_bytes_after_its_record(path, first_end, true);
                           require(open3("W", FSREADWRITE3, "RECTEST"));
                           extend_over_the_bytes(GetParam(), path, bytes);
                       }),
              0);
    expect_verified(log, {"after the new records", "within the file"});
}

INSTANTIATE_TEST_SUITE_P(ExtendedBy, BytesAfterTheRecords,
                         ::testing::Values(Extension::write3, Extension::wrvars, Extension::wrvars_through_netcdf,
                                           Extension::wrtflag),
                         [](const auto& p) {
                             switch (p.param) {
                                 case Extension::write3: return std::string("Write3");
                                 case Extension::wrvars: return std::string("Wrvars");
                                 case Extension::wrvars_through_netcdf: return std::string("WrvarsThroughNetcdf");
                                 case Extension::wrtflag: break;
                             }
                             return std::string("Wrtflag");
                         });

// The bytes cannot be cleared (the file may not grow at or past the end of its first record): the write
// fails, whichever way it is made, with a line that says why, naming the file, before the records come into
// existence, and the bytes stay.
TEST_P(BytesAfterTheRecords, AClearThatFailsFailsTheWrite) {
    TempDir dir;
    const std::string path = dir.file("g.nc");
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           std::size_t first_end = 0;
                           const std::string bytes = file_with_bytes_after_its_record(path, first_end);
                           require(open3("W", FSREADWRITE3, "RECTEST"));
                           const bool written = write_within_size_limit(static_cast<int64_t>(first_end),
                                                                        [&] { return write_step(GetParam(), 3); });
                           verify("fails", !written);
                           verify("nothing new",
                                  counted_records(path) == 1 &&
                                      read_file(path).value().substr(first_end) == bytes.substr(first_end));
                       }),
              0);
    expect_verified(log, {"fails", "nothing new"});
    EXPECT_TRUE(clear_failed(log, "File too large")) << testing::PrintToString(section(log, "write"));
}

}  // namespace
}  // namespace ganto
