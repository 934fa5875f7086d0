// copy3: a variable's step moved from one file to another through a correction leaves the bytes, flags and
// log lines that read3, the correction over the buffer and write3 leave, whether the values move piece by
// piece, through the buffer after a held read, or through netCDF; each failure says which side failed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "backends/netcdf_direct.hpp"
#include "ganto/attributes.hpp"
#include "ganto/buffered.hpp"
#include "ganto/dictionary.hpp"
#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/records.hpp"
#include "ganto/runrecord.hpp"
#include "ganto/stored.hpp"
#include "records/record_files.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;
using namespace record_tests;

const std::vector<Var> THREE = {{"F", ZUREAL}, {"I", ZUINT}, {"D", ZUDBLE}};

Desc grid(int cols, int rows, int lays) { return gridded(cols, rows, lays, 10000, THREE); }

float place_factor(std::size_t k) { return 0.5f + static_cast<float>(k % 7); }

// A correction that depends only on a value and its place, as copy3 asks; it notes its calls and any
// place beyond the step. With stored, it corrects 32-bit floats as the file stores them (and the other
// types, which it leaves to apply, in the host's order).
class PlaceFix final : public ValueFix {
public:
    PlaceFix(int type, std::size_t values, bool stored = false) : type_(type), values_(values), stored_(stored) {}

    void begin() override { ++begun; }

    void apply(void* values, std::size_t first, std::size_t count) override {
        if (first + count > values_) beyond = true;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t k = first + i;
            if (type_ == ZUREAL) {
                static_cast<float*>(values)[i] *= place_factor(k);
            } else if (type_ == ZUDBLE) {
                static_cast<double*>(values)[i] *= 0.25 + static_cast<double>(k % 5);
            } else {
                static_cast<uint32_t*>(values)[i] += static_cast<uint32_t>(k % 13) * 0x9e3779b9u;  // wraps
            }
        }
    }

    bool apply_stored(void* values, std::size_t first, std::size_t count) override {
        if (!stored_ || type_ != ZUREAL) return false;
        if (first + count > values_) beyond = true;
        ++stored_calls;
        update_stored_floats(values, count,
                             [first](float value, std::size_t k) { return value * place_factor(first + k); });
        return true;
    }

    int begun = 0;
    int stored_calls = 0;
    bool beyond = false;

private:
    int type_;
    std::size_t values_;
    bool stored_;
};

// The input "IN" with two steps of every variable, written through netCDF and opened read-only again.
void make_input(const TempDir& dir, const Desc& d) {
    force_netcdf_transfers(true);
    create("IN", dir.file("in.nc"), d);
    const int64_t values = int64_t{d.ncols} * d.nrows * d.nlays;
    for (int step = 1; step <= 2; ++step) {
        for (std::size_t v = 0; v < d.vars.size(); ++v) {
            const Words w = values_of(d.vars[v].type, step, static_cast<int>(v) + 1, values);
            require(write3("IN", d.vars[v].name, D0, (step - 1) * 10000, w.data()));
        }
    }
    require(close3("IN"));
    force_netcdf_transfers(false);
    require(open3("IN", FSREADONLY3, "RECTEST"));
}

struct CopyCase {
    const char* label;
    int cols, rows, lays;
    int layer;             // ALLLAYERS3, or 1 of a one-layer file
    bool netcdf_only;      // every transfer through netCDF: copy3 is read3, the correction and write3
    bool stored;           // the correction of floats works on them as the file stores them
    long piecewise_moves;  // of the six copies
};

class Copy3Moves : public ::testing::TestWithParam<CopyCase> {};

// Each variable of both steps is copied into "OUT" by copy3 and into "REF" by read3, the correction over
// the whole buffer and write3, all through netCDF; the two files and their log sections must agree.
TEST_P(Copy3Moves, AsReadFixAndWriteWould) {
    const CopyCase& c = GetParam();
    TempDir dir;
    const Desc d = grid(c.cols, c.rows, c.lays);
    const int64_t values = int64_t{c.cols} * c.rows * c.lays;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           make_input(dir, d);
                           create("OUT", dir.file("out.nc"), d);
                           create("REF", dir.file("ref.nc"), d);
                           std::vector<uint64_t> buffer(static_cast<std::size_t>(values));
                           bool fixes_kept_to_the_step = true;
                           int begun = 0;
                           int stored_calls = 0;
                           mark("copy");
                           force_netcdf_transfers(c.netcdf_only);
                           const long before = direct_piecewise_count();
                           for (int step = 1; step <= 2; ++step) {
                               for (const Var& v : d.vars) {
                                   PlaceFix fix(v.type, static_cast<std::size_t>(values), c.stored);
                                   require(copy3("IN", "OUT", v.name, c.layer, D0, (step - 1) * 10000, buffer.data(),
                                                 fix) == CopyResult::done);
                                   fixes_kept_to_the_step = fixes_kept_to_the_step && !fix.beyond;
                                   begun += fix.begun;
                                   stored_calls += fix.stored_calls;
                               }
                           }
                           const long moved = direct_piecewise_count() - before;
                           mark("reference");
                           force_netcdf_transfers(true);
                           for (int step = 1; step <= 2; ++step) {
                               for (const Var& v : d.vars) {
                                   PlaceFix fix(v.type, static_cast<std::size_t>(values));
                                   require(read3("IN", v.name, c.layer, D0, (step - 1) * 10000, buffer.data()));
                                   fix.apply(buffer.data(), 0, static_cast<std::size_t>(values));
                                   require(write3("REF", v.name, D0, (step - 1) * 10000, buffer.data()));
                               }
                           }
                           mark("end");
                           // Only values that pass the direct path are corrected as stored.
                           const bool stored_as_asked = (stored_calls > 0) == (c.stored && !c.netcdf_only);
                           verify("counts", moved == c.piecewise_moves && begun == 6 && fixes_kept_to_the_step &&
                                                stored_as_asked);
                       }),
              0);
    expect_verified(log, {"counts"});
    int64_t r1 = -1, r2 = -2;
    const std::string out = data_bytes(dir.file("out.nc"), r1);
    const std::string ref = data_bytes(dir.file("ref.nc"), r2);
    EXPECT_EQ(r1, 2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(out.size(), ref.size());
    EXPECT_TRUE(out == ref) << "the data or flags of the two files differ";
    Lines copied = section(log, "copy");
    for (std::string& line : copied) {
        for (std::size_t at = line.find("OUT"); at != std::string::npos; at = line.find("OUT", at))
            line.replace(at, 3, "REF");
    }
    EXPECT_EQ(copied, section(log, "reference"));
}

INSTANTIATE_TEST_SUITE_P(Cases, Copy3Moves,
                         ::testing::Values(
                             // Records of 64 KiB and more move piece by piece, also across pieces and parts.
                             CopyCase{"PieceByPiece", 300, 250, 2, ALLLAYERS3, false, false, 6},
                             CopyCase{"PieceByPieceAsStored", 300, 250, 2, ALLLAYERS3, false, true, 6},
                             CopyCase{"OneLayerOfAOneLayerFile", 300, 250, 1, 1, false, false, 6},
                             // The output's records are too small for its direct path: the held read fills
                             // the buffer, corrected piece by piece, and netCDF writes it.
                             CopyCase{"HeldReadIntoTheBuffer", 13, 11, 2, ALLLAYERS3, false, false, 0},
                             CopyCase{"HeldReadIntoTheBufferAsStored", 13, 11, 2, ALLLAYERS3, false, true, 0},
                             CopyCase{"ThroughNetcdf", 300, 250, 2, ALLLAYERS3, true, false, 0},
                             CopyCase{"ThroughNetcdfAsStored", 300, 250, 2, ALLLAYERS3, true, true, 0}),
                         [](const auto& p) { return std::string(p.param.label); });

// The one-layer grid of the tests below, and a child with "IN" (two steps, read-only) and an empty "OUT"
// of it; the child's exit status.
constexpr std::size_t VALUES_1 = 300 * 250;
int with_in_and_out(const TempDir& dir, Lines& log, const std::function<void()>& body) {
    return in_child(dir, log, [&] {
        const Desc d = grid(300, 250, 1);
        make_input(dir, d);
        create("OUT", dir.file("out.nc"), d);
        body();
    });
}

// A correction may read and write other files while the values pass: what it reads is right, and what
// passes is not disturbed by its write. It may also open the two files read-only under other names, by the
// same path and by a hard link, read them and close those names again: nothing of that changes a file,
// and nothing is refused.
TEST(Copy3, CorrectionsMayReadOtherFiles) {
    TempDir dir;
    const std::size_t values = VALUES_1;
    Lines log;
    ASSERT_EQ(with_in_and_out(
                  dir, log,
                  [&] {
                      create("SIDE", dir.file("side.nc"), grid(300, 250, 1));
                      require(::link(dir.file("out.nc").c_str(), dir.file("out-link.nc").c_str()) == 0);
                      ::setenv("IN2", dir.file("in.nc").c_str(), 1);
                      ::setenv("OUT2", dir.file("out-link.nc").c_str(), 1);
                      class ReadsAlong final : public ValueFix {
                      public:
                          explicit ReadsAlong(std::size_t n) : other(n), again(n) {}
                          void apply(void*, std::size_t first, std::size_t) override {
                              if (first != 0) return;
                              ok = read3("IN", "D", ALLLAYERS3, D0, 10000, other.data()) &&
                                   write3("SIDE", "D", D0, 0, other.data());
                              by_other_names = open3("IN2", FSREADONLY3, "RECTEST") &&
                                               open3("OUT2", FSREADONLY3, "RECTEST") &&
                                               read3("IN2", "D", ALLLAYERS3, D0, 10000, again.data()) &&
                                               close3("IN2") && close3("OUT2");
                          }
                          std::vector<uint64_t> other, again;
                          bool ok = false, by_other_names = false;
                      } along(values);
                      std::vector<uint32_t> buffer(values);
                      mark("copy");
                      const CopyResult result = copy3("IN", "OUT", "F", ALLLAYERS3, D0, 0, buffer.data(), along);
                      mark("end");
                      const Words want = values_of(ZUDBLE, 2, 3, static_cast<int64_t>(values));
                      std::vector<uint32_t> copied(values);
                      verify("nested",
                             result == CopyResult::done && along.ok && same_words(along.other.data(), want) &&
                                 read3("OUT", "F", ALLLAYERS3, D0, 0, copied.data()) &&
                                 same_words(copied.data(), values_of(ZUREAL, 1, 1, static_cast<int64_t>(values))));
                      verify("other names", along.by_other_names && same_words(along.again.data(), want));
                  }),
              0);
    expect_verified(log, {"nested", "other names"});
    EXPECT_EQ(with_prefix(section(log, "copy"), "     >>--->> WARNING"), Lines{});
}

// A slot that held a second name of the output, closed before the copy, and that then took an in-memory
// file holds that file alone: the correction may write its steps and close it, with no warning.
TEST(Copy3, CorrectionsMayChangeAFileInASlotThatHeldOneOfTheCopysFiles) {
    TempDir dir;
    Lines log;
    ASSERT_EQ(with_in_and_out(dir, log,
                              [&] {
                                  ::setenv("OUT2", dir.file("out.nc").c_str(), 1);
                                  require(open3("OUT2", FSREADONLY3, "RECTEST"));
                                  const int slot = name2fid("OUT2");
                                  require(close3("OUT2"));
                                  create("MEM", "BUFFERED", gridded(300, 250, 1, 10000, {{"F", ZUREAL}}));
                                  require(name2fid("MEM") == slot);
                                  class WritesAlong final : public ValueFix {
                                  public:
                                      void apply(void*, std::size_t first, std::size_t) override {
                                          if (first != 0) return;
                                          const Words w = values_of(ZUREAL, 1, 1, static_cast<int64_t>(VALUES_1));
                                          ok = write3("MEM", "F", D0, 0, w.data()) && close3("MEM");
                                      }
                                      bool ok = false;
                                  } along;
                                  std::vector<uint32_t> buffer(VALUES_1);
                                  mark("copy");
                                  const CopyResult result =
                                      copy3("IN", "OUT", "F", ALLLAYERS3, D0, 0, buffer.data(), along);
                                  mark("end");
                                  verify("in-memory", result == CopyResult::done && along.ok && name2fid("MEM") == 0);
                              }),
              0);
    expect_verified(log, {"in-memory"});
    EXPECT_EQ(with_prefix(section(log, "copy"), "     >>--->> WARNING"), Lines{});
}

// One layer of a grid of several copied into a one-layer file, through the buffer and piece by piece: the
// correction sees that layer's values alone, in a buffer of one layer, and the output holds them corrected.
TEST(Copy3, OneLayerOfSeveral) {
    TempDir dir;
    const Desc d = grid(300, 250, 3);
    const std::size_t layer_values = 300 * 250;
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           make_input(dir, d);
                           create("OUT", dir.file("out.nc"), grid(300, 250, 1));
                           int step = 0;
                           for (const bool netcdf_only : {true, false}) {
                               for (const Var& v : d.vars) {
                                   const std::size_t bytes = layer_values * (v.type == ZUDBLE ? 8 : 4);
                                   std::vector<unsigned char> buffer(bytes);
                                   PlaceFix fix(v.type, layer_values);
                                   force_netcdf_transfers(netcdf_only);
                                   const int jtime = step++ % 2 * 10000;
                                   const bool copied =
                                       copy3("IN", "OUT", v.name, 2, D0, jtime, buffer.data(), fix) == CopyResult::done;
                                   force_netcdf_transfers(true);
                                   std::vector<unsigned char> want(bytes), got(bytes);
                                   require(read3("IN", v.name, 2, D0, jtime, want.data()));
                                   PlaceFix(v.type, layer_values).apply(want.data(), 0, layer_values);
                                   verify(std::string(v.name) + (netcdf_only ? " through netCDF" : " directly"),
                                          copied && !fix.beyond &&
                                              read3("OUT", v.name, ALLLAYERS3, D0, jtime, got.data()) && got == want);
                               }
                           }
                           force_netcdf_transfers(false);
                       }),
              0);
    expect_verified(
        log, {"F through netCDF", "I through netCDF", "D through netCDF", "F directly", "I directly", "D directly"});
}

// A correction that tries, at its first call (or at its begin), to change one of the two files; it corrects
// as PlaceFix does.
class Meddles final : public ValueFix {
public:
    Meddles(int type, std::size_t values, std::function<bool()> change, bool at_begin = false)
        : fix_(type, values), change_(std::move(change)), at_begin_(at_begin) {}
    void begin() override {
        if (at_begin_) {
            tried = true;
            changed = change_();
        }
    }
    void apply(void* values, std::size_t first, std::size_t count) override {
        if (!tried) {
            tried = true;
            changed = change_();
        }
        fix_.apply(values, first, count);
    }
    bool tried = false;
    bool changed = false;

private:
    PlaceFix fix_;
    std::function<bool()> change_;
    bool at_begin_;
};

class Copy3Refusals : public ::testing::TestWithParam<int> {};

// A change that a correction tries at its first call: the variable copied, the file and the routine that
// the refusal's warning names, and the output copied into.
struct Change {
    const char* label;
    const char* var;
    const char* file;
    const char* caller;
    std::function<bool()> change;
    const char* to = "OUT";
};

// Whether the lines hold the change's refusal: the caller's warning, saying why.
bool refused(const Lines& lines, const Change& c) {
    const Lines warning = {
        "     >>--->> WARNING in subroutine " + std::string(c.caller),
        "     File " + std::string(c.file) + " is being copied by COPY3, whose correction may not change it"};
    return std::search(lines.begin(), lines.end(), warning.begin(), warning.end()) != lines.end();
}

// A correction that tries to change the two files or their slots through the library, at its first call:
// to write a step of another variable of the output, an attribute that grows the output's header, or one
// that grows the input's header through a second slot open for writing on it, CF metadata or the run record
// of the output, to close either file, to create the output anew, or to open a file of the copy for
// writing (or create it anew) under another name, the output also through a symbolic link. A native binary output and a netCDF-4 output have
// second names open for writing on them from before the copy, by the same path and by a hard link: a
// write, an attribute or a close through them, or an open for writing of the link under a third name.
// Each change is refused with a message before anything is written, and the copy goes on: the output
// holds what read3, the correction and write3 leave, and the input is as it was, whether the values pass
// piece by piece (a grid of 300 x 250) or through the buffer (13 x 11).
TEST_P(Copy3Refusals, CorrectionsMayNotChangeTheTwoFiles) {
    TempDir dir;
    const int cols = GetParam(), rows = cols == 300 ? 250 : 11;
    const Desc d = grid(cols, rows, 2);
    const auto values = static_cast<std::size_t>(cols * rows * 2);
    const std::string note(6000, 'n');
    const Words other = values_of(ZUINT, 1, 2, static_cast<int64_t>(values));
    const PlovRecord record{};
    const std::vector<Change> changes = {
        {"write", "F", "OUT", "WRITE3", [&] { return write3("OUT", "I", D0, 10000, other.data()); }},
        {"attribute", "I", "OUT", "WRATT3", [&] { return wrattc("OUT", "ALL", "NOTE", note); }},
        {"second slot", "D", "INW", "WRATT3", [&] { return wrattc("INW", "D", "NOTE", note); }},
        {"CF metadata", "F", "OUT", "MODATTS3/SETCFC", [] { return setcff("OUT"); }},
        {"run record", "I", "OUT", "SETPLOV2", [&] { return setplovt("OUT", record); }},
        {"close output", "D", "OUT", "CLOSE3", [] { return close3("OUT"); }},
        {"close input", "F", "IN", "CLOSE3", [] { return close3("IN"); }},
        {"create output anew", "I", "OUT", "OPEN3", [] { return open3("OUT", FSCREA3, "RECTEST"); }},
        {"open output for writing", "D", "OUTW", "OPEN3",
         [&] {
             return ::setenv("OUTW", dir.file("out.nc").c_str(), 1) == 0 && open3("OUTW", FSREADWRITE3, "RECTEST");
         }},
        {"open output for writing by a symbolic link", "I", "OUTS", "OPEN3",
         [&] {
             return ::setenv("OUTS", dir.file("out-symlink.nc").c_str(), 1) == 0 &&
                    open3("OUTS", FSREADWRITE3, "RECTEST");
         }},
        {"create input anew", "F", "INC", "OPEN3",
         [&] { return ::setenv("INC", dir.file("in.nc").c_str(), 1) == 0 && open3("INC", FSCREA3, "RECTEST"); }},
        {"binary, write by the same path", "F", "BINS", "WRITE3",
         [&] { return write3("BINS", "I", D0, 10000, other.data()); }, "BIN"},
        {"binary, write by a hard link", "D", "BINL", "WRITE3",
         [&] { return write3("BINL", "I", D0, 10000, other.data()); }, "BIN"},
        {"binary, close a second name", "I", "BINS", "CLOSE3", [] { return close3("BINS"); }, "BIN"},
        {"binary, open a hard link for writing", "F", "BINW", "OPEN3",
         [&] {
             return ::setenv("BINW", ("BIN:" + dir.file("bin-link")).c_str(), 1) == 0 &&
                    open3("BINW", FSREADWRITE3, "RECTEST");
         },
         "BIN"},
        {"netCDF-4, write by the same path", "F", "NC4S", "WRITE3",
         [&] { return write3("NC4S", "I", D0, 10000, other.data()); }, "NC4"},
        {"netCDF-4, attribute by a hard link", "D", "NC4L", "WRATT3", [&] { return wrattc("NC4L", "D", "NOTE", note); },
         "NC4"},
        {"netCDF-4, close a second name", "I", "NC4L", "CLOSE3", [] { return close3("NC4L"); }, "NC4"},
        {"netCDF-4, open a hard link for writing", "F", "NC4W", "OPEN3",
         [&] {
             return ::setenv("NC4W", dir.file("nc4-link.nc").c_str(), 1) == 0 && open3("NC4W", FSREADWRITE3, "RECTEST");
         },
         "NC4"},
    };
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           make_input(dir, d);
                           create("OUT", dir.file("out.nc"), d);
                           create("REF", dir.file("ref.nc"), d);
                           ::setenv("INW", dir.file("in.nc").c_str(), 1);
                           require(open3("INW", FSREADWRITE3, "RECTEST"));
                           // The other outputs and their second names, all open for writing.
                           create("BIN", "BIN:" + dir.file("bin"), d);
                           require(::symlink(dir.file("out.nc").c_str(), dir.file("out-symlink.nc").c_str()) == 0);
                           require(syncfid(name2fid("BIN")));  // its header on disk, for the other names to read
                           require(::link(dir.file("bin").c_str(), dir.file("bin-link").c_str()) == 0);
                           create("NC4C", dir.file("nc4-classic.nc"), d);
                           require(close3("NC4C"));
                           require(run_program({"/usr/bin/env", "nccopy", "-k", "nc4", dir.file("nc4-classic.nc"),
                                                dir.file("nc4.nc")},
                                               {})
                                       .status == 0);
                           require(::link(dir.file("nc4.nc").c_str(), dir.file("nc4-link.nc").c_str()) == 0);
                           for (const auto& [name, value] :
                                {std::pair{"NC4", dir.file("nc4.nc")}, std::pair{"NC4S", dir.file("nc4.nc")},
                                 std::pair{"NC4L", dir.file("nc4-link.nc")},
                                 std::pair{"BINS", "BIN:" + dir.file("bin")},
                                 std::pair{"BINL", "BIN:" + dir.file("bin-link")}}) {
                               ::setenv(name, value.c_str(), 1);
                               require(open3(name, FSREADWRITE3, "RECTEST"));
                           }
                           const std::string input_before = read_file(dir.file("in.nc")).value();
                           std::vector<uint64_t> buffer(values), want(values);
                           for (const Change& c : changes) {
                               const std::string var = c.var, to = c.to;
                               const int type = var == "F" ? ZUREAL : var == "I" ? ZUINT : ZUDBLE;
                               PlaceFix plain(type, values);
                               force_netcdf_transfers(true);
                               require(read3("IN", var, ALLLAYERS3, D0, 0, want.data()));
                               plain.apply(want.data(), 0, values);
                               if (to == "OUT") require(write3("REF", var, D0, 0, want.data()));
                               force_netcdf_transfers(false);
                               Meddles fix(type, values, c.change);
                               mark(c.label);
                               const bool copied =
                                   copy3("IN", to, var, ALLLAYERS3, D0, 0, buffer.data(), fix) == CopyResult::done;
                               // The outputs other than OUT are compared here with what the correction makes.
                               const std::size_t bytes = values * (type == ZUDBLE ? 8 : 4);
                               verify(c.label,
                                      copied && fix.tried && !fix.changed &&
                                          (to == "OUT" || (read3(to, var, ALLLAYERS3, D0, 0, buffer.data()) &&
                                                           std::memcmp(buffer.data(), want.data(), bytes) == 0)));
                           }
                           mark("end");
                           verify("input", read_file(dir.file("in.nc")).value() == input_before);
                       }),
              0);
    Lines verified = {"input"};
    for (const Change& c : changes) {
        verified.push_back(c.label);
        EXPECT_TRUE(refused(section(log, c.label), c)) << c.label;
    }
    expect_verified(log, verified);
    int64_t r1 = -1, r2 = -2;
    const std::string out = data_bytes(dir.file("out.nc"), r1);
    EXPECT_EQ(r1, 1);
    EXPECT_TRUE(out == data_bytes(dir.file("ref.nc"), r2)) << "the data or flags of the two files differ";
}

INSTANTIATE_TEST_SUITE_P(Grids, Copy3Refusals, ::testing::Values(300, 13),
                         [](const auto& p) { return p.param == 300 ? "PieceByPiece" : "ThroughTheBuffer"; });

// An in-memory output keeps its buffers, and a dictionary output its entries: a correction that deletes
// the buffers, creates them anew or overwrites the step of another variable, or that stores another entry
// (also through a second name open for writing on the dictionary), is refused with its warning, and the
// copy goes on.
TEST(Copy3, CorrectionsMayNotChangeOutputsOfOtherKinds) {
    TempDir dir;
    const Desc d = grid(13, 11, 1);
    const std::size_t values = 13 * 11;
    const auto n = static_cast<int64_t>(values);
    const std::vector<int32_t> types = {ZUREAL, ZUINT};  // in-memory files hold no doubles
    const std::vector<int32_t> zeros(2 * values);
    auto mem = [] { return name2fid("MEM"); };
    const std::vector<Change> changes = {
        {"delete", "F", "MEM", "BUFDEL3", [&] { return bufdel3(mem()), false; }},
        {"create", "F", "MEM", "BUFCRE3", [&] { return bufcre3(mem(), 2, 1, n, types, 10000); }},
        {"put", "F", "MEM", "BUFPUT3I",
         [&] {
             return bufput3i(mem(), 2, n, 0, 10000, zeros.data()) || bufput3i(mem(), 2, n, 1, 10000, zeros.data());
         }},
        {"entry", "F", "DICT", "WRDICT3", [] { return wrdict3(name2fid("DICT"), "OTHER"); }},
        {"entry by a second name", "F", "DICT2", "WRDICT3", [] { return wrdict3(name2fid("DICT2"), "OTHER"); }},
    };
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           make_input(dir, d);
                           ::setenv("MEM", "BUFFERED", 1);
                           describe(gridded(13, 11, 1, 10000, {{"F", ZUREAL}, {"I", ZUINT}}));
                           require(open3("MEM", FSUNKNOWN3, "RECTEST"));
                           const Words kept = values_of(ZUINT, 1, 2, n);
                           require(write3("MEM", "I", D0, 0, kept.data()));
                           Desc dictionary;
                           dictionary.ftype = DCTNRY3;
                           create("DICT", dir.file("dict.nc"), dictionary);
                           ::setenv("DICT2", dir.file("dict.nc").c_str(), 1);
                           require(open3("DICT2", FSREADWRITE3, "RECTEST"));
                           describe(d);
                           Words want = values_of(ZUREAL, 1, 1, n);
                           PlaceFix(ZUREAL, values).apply(want.data(), 0, values);
                           std::vector<uint32_t> buffer(values);
                           for (const Change& c : changes) {
                               const bool memory = std::string(c.file) == "MEM";
                               Meddles fix(ZUREAL, values, c.change);
                               mark(c.label);
                               const bool copied = copy3("IN", memory ? "MEM" : "DICT", c.var, ALLLAYERS3, D0, 0,
                                                         buffer.data(), fix) == CopyResult::done;
                               const int dict = name2fid("DICT");
                               verify(c.label, copied && fix.tried && !fix.changed &&
                                                   (memory ? read3("MEM", "F", ALLLAYERS3, D0, 0, buffer.data()) &&
                                                                 same_words(buffer.data(), want) &&
                                                                 read3("MEM", "I", ALLLAYERS3, D0, 0, buffer.data()) &&
                                                                 same_words(buffer.data(), kept)
                                                           : rddict3(dict, "F") && !rddict3(dict, "OTHER")));
                           }
                       }),
              0);
    Lines verified;
    for (const Change& c : changes) {
        verified.push_back(c.label);
        EXPECT_TRUE(refused(section(log, c.label), c)) << c.label;
    }
    expect_verified(log, verified);
}

struct ShutDownCase {
    const char* label;
    int cols, rows;
    bool netcdf_only;
    bool at_begin;       // the shut-down comes at the correction's begin, else at its first call
    bool reopen = true;  // the correction opens files again after the shut-down
};

class Copy3ShutDown : public ::testing::TestWithParam<ShutDownCase> {};

// A correction that shuts the library down, as the program's end does, closes every file cleanly, the
// copy's two as well. It then opens the input again and a third file under the output's name, which takes
// the output's old slot, and writes a step of another variable there; or it opens nothing again. The copy
// writes nothing more, into neither file, and says that the output was closed: the third file holds only
// the correction's step, and the output's copied step reads as not written, its other step as it was; so
// whether the values pass piece by piece, through the buffer after a held read, or through netCDF, and
// whether the shut-down comes at the correction's begin or at its first call.
TEST_P(Copy3ShutDown, WritesNothingMore) {
    const ShutDownCase& c = GetParam();
    TempDir dir;
    const Desc d = grid(c.cols, c.rows, 1);
    const auto values = static_cast<std::size_t>(c.cols * c.rows);
    Lines log;
    ASSERT_EQ(in_child(dir, log,
                       [&] {
                           make_input(dir, d);
                           create("OUT", dir.file("out.nc"), d);
                           const Words kept = values_of(ZUINT, 1, 2, static_cast<int64_t>(values));
                           require(write3("OUT", "I", D0, 0, kept.data()));
                           const int slot = name2fid("OUT");
                           // The files that took the copy's slots are not the copy's: the correction may
                           // write them.
                           Meddles fix(
                               ZUREAL, values,
                               [&] {
                                   const bool shut = shut3();
                                   if (!c.reopen) return shut;
                                   require(open3("IN", FSREADONLY3, "RECTEST"));
                                   create("OUT", dir.file("third.nc"), d);
                                   require(name2fid("OUT") == slot);
                                   return shut && write3("OUT", "I", D0, 0, kept.data());
                               },
                               c.at_begin);
                           std::vector<uint32_t> buffer(values);
                           force_netcdf_transfers(c.netcdf_only);
                           mark("copy");
                           verify("stopped", copy3("IN", "OUT", "F", ALLLAYERS3, D0, 0, buffer.data(), fix) ==
                                                     CopyResult::write_failed &&
                                                 fix.changed);
                           force_netcdf_transfers(false);
                           mark("after");
                           verify("third", !c.reopen || (!read3("OUT", "F", ALLLAYERS3, D0, 0, buffer.data()) &&
                                                         read3("OUT", "I", ALLLAYERS3, D0, 0, buffer.data())));
                           if (c.reopen) require(close3("OUT"));
                           ::setenv("OUT", dir.file("out.nc").c_str(), 1);
                           require(open3("OUT", FSREADONLY3, "RECTEST"));
                           verify("kept", read3("OUT", "I", ALLLAYERS3, D0, 0, buffer.data()) &&
                                              same_words(buffer.data(), kept));
                           verify("not written", !read3("OUT", "F", ALLLAYERS3, D0, 0, buffer.data()));
                       }),
              0);
    expect_verified(log, {"stopped", "third", "kept", "not written"});
    const Lines copied = section(log, "copy");
    EXPECT_TRUE(has_line(copied, "     File OUT was closed while variable F was copied; the copy stopped"));
    // A write under way when the output closed fails; none is begun after the correction's begin closed it.
    EXPECT_TRUE(std::none_of(copied.begin(), copied.end(), [&](const std::string& l) {
        return l.find("F written to OUT") != std::string::npos ||
               (c.at_begin && l.find("Error writing") != std::string::npos);
    }));
}

INSTANTIATE_TEST_SUITE_P(Paths, Copy3ShutDown,
                         ::testing::Values(ShutDownCase{"PieceByPiece", 300, 250, false, false},
                                           ShutDownCase{"HeldReadIntoTheBuffer", 13, 11, false, false},
                                           ShutDownCase{"ThroughNetcdf", 13, 11, true, false},
                                           ShutDownCase{"PieceByPieceAtBegin", 300, 250, false, true},
                                           ShutDownCase{"HeldReadIntoTheBufferAtBegin", 13, 11, false, true},
                                           ShutDownCase{"ThroughNetcdfAtBegin", 13, 11, true, true},
                                           ShutDownCase{"PieceByPieceNothingReopened", 300, 250, false, false, false},
                                           ShutDownCase{"ThroughNetcdfNothingReopened", 13, 11, true, false, false},
                                           ShutDownCase{"ThroughNetcdfAtBeginNothingReopened", 13, 11, true, true,
                                                        false}),
                         [](const auto& p) { return std::string(p.param.label); });

// Adds an attribute of 6,000 characters to the file's header through netCDF alone, which moves its data.
bool grow_header(const std::string& path) {
    int ncid = -1;
    const std::string note(6000, 'n');
    return nc_open(path.c_str(), NC_WRITE, &ncid) == NC_NOERR && nc_redef(ncid) == NC_NOERR &&
           nc_put_att_text(ncid, NC_GLOBAL, "NOTE", note.size(), note.data()) == NC_NOERR && nc_close(ncid) == NC_NOERR;
}

// Inverts the bits of one byte of the file: twice puts it back.
bool flip_byte(const std::string& path, off_t at) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) return false;
    unsigned char byte = 0;
    bool ok = ::pread(fd, &byte, 1, at) == 1;
    byte = static_cast<unsigned char>(~byte);
    ok = ok && ::pwrite(fd, &byte, 1, at) == 1;
    return ::close(fd) == 0 && ok;
}

// A file changed behind the library's back while its values pass piece by piece (the input's header grown
// through netCDF by another dataset; the output's entry of the variable rewritten, and put back once the
// copy has stopped): the copy stops before it writes another piece and says which file changed; the
// output's other steps are as they were, and the copied step reads as not written.
TEST(Copy3, ChangesBehindTheLibrarysBackStopTheCopy) {
    for (const bool input : {true, false}) {
        SCOPED_TRACE(input ? "input" : "output");
        TempDir dir;
        const std::string in = dir.file("in.nc"), out = dir.file("out.nc");
        Lines log;
        ASSERT_EQ(with_in_and_out(
                      dir, log,
                      [&] {
                          const Words kept = values_of(ZUINT, 1, 2, static_cast<int64_t>(VALUES_1));
                          require(write3("OUT", "I", D0, 0, kept.data()));
                          // The name of variable F in its entry of the output's list of variables.
                          const auto at =
                              static_cast<off_t>(read_file(out).value().find(std::string("\0\0\0\1F\0\0\0", 8)) + 4);
                          Meddles fix(ZUREAL, VALUES_1, [&] { return input ? grow_header(in) : flip_byte(out, at); });
                          std::vector<uint32_t> values(VALUES_1);
                          mark("copy");
                          verify("stopped", copy3("IN", "OUT", "F", ALLLAYERS3, D0, 0, values.data(), fix) ==
                                                    (input ? CopyResult::read_failed : CopyResult::write_failed) &&
                                                fix.changed);
                          if (!input) require(flip_byte(out, at));
                          verify("kept", read3("OUT", "I", ALLLAYERS3, D0, 0, values.data()) &&
                                             same_words(values.data(), kept));
                          verify("not written", !read3("OUT", "F", ALLLAYERS3, D0, 0, values.data()));
                      }),
                  0);
        expect_verified(log, {"stopped", "kept", "not written"});
        EXPECT_TRUE(has_line(section(log, "copy"), std::string("     File ") + (input ? "IN" : "OUT") +
                                                       " changed while variable F was copied; the copy stopped"));
        EXPECT_EQ(with_prefix(section(log, "copy"), "     Error number"), Lines{});
    }
}

TEST(Copy3, FailuresSayWhichSide) {
    TempDir dir;
    const std::size_t values = VALUES_1;
    Lines log;
    ASSERT_EQ(with_in_and_out(dir, log,
                              [&] {
                                  std::vector<uint64_t> buffer(values);
                                  auto copy = [&](const std::string& var, PlaceFix& fix) {
                                      return copy3("IN", "OUT", var, ALLLAYERS3, D0, 0, buffer.data(), fix);
                                  };
                                  PlaceFix fix(ZUREAL, values);
                                  mark("all");
                                  verify("all", copy("ALL", fix) == CopyResult::read_failed && fix.begun == 0);
                                  mark("absent");
                                  verify("absent", copy("X", fix) == CopyResult::read_failed && fix.begun == 0);
                                  mark("late");
                                  verify("late", copy3("IN", "OUT", "F", ALLLAYERS3, D0, 30000, buffer.data(), fix) ==
                                                         CopyResult::read_failed &&
                                                     fix.begun == 0);
                                  require(close3("OUT"));
                                  require(open3("OUT", FSREADONLY3, "RECTEST"));
                                  mark("read-only");
                                  verify("read-only", copy("I", fix) == CopyResult::write_failed && fix.begun == 1);
                                  require(close3("OUT"));
                                  require(open3("OUT", FSREADWRITE3, "RECTEST"));

                                  // The input loses its data once the read is held, before the write begins.
                                  class CutInput final : public ValueFix {
                                  public:
                                      explicit CutInput(std::string path) : path_(std::move(path)) {}
                                      void begin() override { require(::truncate(path_.c_str(), 4096) == 0); }
                                      void apply(void*, std::size_t, std::size_t) override {}

                                  private:
                                      std::string path_;
                                  } cut(dir.file("in.nc"));
                                  mark("cut");
                                  verify("cut", copy3("IN", "OUT", "F", ALLLAYERS3, D0, 0, buffer.data(), cut) ==
                                                    CopyResult::read_failed);

                                  // The input loses its data while its values are moving: the copy fails as
                                  // a read.
                                  require(close3("IN") && ::unlink(dir.file("in.nc").c_str()) == 0);
                                  make_input(dir, grid(300, 250, 1));
                                  class CutWhileMoving final : public ValueFix {
                                  public:
                                      explicit CutWhileMoving(std::string path) : path_(std::move(path)) {}
                                      void apply(void*, std::size_t first, std::size_t) override {
                                          if (first == 0) require(::truncate(path_.c_str(), 4096) == 0);
                                      }

                                  private:
                                      std::string path_;
                                  } moving(dir.file("in.nc"));
                                  mark("moving");
                                  verify("moving", copy3("IN", "OUT", "F", ALLLAYERS3, D0, 0, buffer.data(), moving) ==
                                                       CopyResult::read_failed);
                                  // No failed copy left a step that reads as written.
                                  mark("none written");
                                  verify("none written", !read3("OUT", "F", ALLLAYERS3, D0, 0, buffer.data()));
                              }),
              0);
    expect_verified(log, {"all", "absent", "late", "read-only", "cut", "moving", "none written"});
    auto has = [&](const char* what, const std::string& text) {
        const Lines s = section(log, what);
        return std::any_of(s.begin(), s.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("all", "only one variable of a gridded file is copied"));
    EXPECT_TRUE(has("absent", "Requested variable \"X\" not available"));
    EXPECT_TRUE(has("cut", "Error reading variable \"F\" from file \"IN\""));
    // The input that ends before the values is the library's finding: the report claims no netCDF status.
    expect_in_order(section(log, "moving"), {"     WRVARS:  Error writing variable F                to file OUT",
                                             "     The file read ends before the step's values",
                                             "     Error reading variable \"F\" from file \"IN\""});
    EXPECT_EQ(with_prefix(section(log, "moving"), "     Error number"), Lines{});
    EXPECT_TRUE(has("read-only", "IS READ-ONLY"));
}

}  // namespace
}  // namespace ganto
