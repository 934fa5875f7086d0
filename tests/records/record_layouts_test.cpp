// Records of the other file layouts: data only, by layer (boundaries, custom, gridded with attributes,
// points), and records that begin with a header of counts, ids and positions (sites, profiles, nests,
// sparse matrices).
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "records/record_files.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;
using namespace record_tests;

// One parameter of DataRecords: a file whose records hold only data, written whole and read back
// whole, by variable and by layer.
struct LayerCase {
    // Names the file in the temporary directory and the test instance, through the name generator
    // of the instantiation.
    std::string label;
    Desc desc;
    int64_t block;   // values of one layer of one variable
    bool volatile_;  // the logical name carries " -v"
};

// Lets googletest print a failing parameter by its label rather than as raw bytes.
void PrintTo(const LayerCase& c, std::ostream* os) { *os << c.label; }

class DataRecords : public ::testing::TestWithParam<LayerCase> {};

// Writes one "ALL" record at step 1 and reads it back whole, then each variable by layer, then
// "ALL" by layer. Each read goes into a buffer one word longer than the record, and the last word
// must stay zero, so a read that writes past its part fails.
TEST_P(DataRecords, LayersOfEveryVariableRoundTrip) {
    const LayerCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file(c.label + ".nc");
    const int nlays = c.desc.nlays;
    Lines log;
    ASSERT_EQ(
        in_child(dir, log,
                 [&] {
                     ::setenv("L", (path + (c.volatile_ ? " -v" : "")).c_str(), 1);
                     describe(c.desc);
                     // open3 with FSNEWFILE3 creates the file from the description that describe
                     // has just put in place, so describe must come first.
                     require(open3("L", FSNEWFILE3, "RECTEST"));
                     Words rec;
                     // The record is each variable's values for all layers, one variable after
                     // another in the order of the description. Variable v gets pattern index v +
                     // 1, so no two variables share words; a double takes two words.
                     for (std::size_t v = 0; v < c.desc.vars.size(); ++v) {
                         const Words w = values_of(c.desc.vars[v].type, 1, static_cast<int>(v) + 1, c.block * nlays);
                         rec.insert(rec.end(), w.begin(), w.end());
                     }
                     require(write3("L", "ALL", D0, 0, rec.data()));
                     // One word more than the record, left zero, catches a read that runs past it.
                     Words got(rec.size() + 1, 0u);
                     verify("ALL", read3("L", "ALL", ALLLAYERS3, D0, 0, got.data()) && same_words(got.data(), rec) &&
                                       got[rec.size()] == 0u);
                     // Layers run from 1 to nlays here, while layer_of counts from 0, hence layer
                     // - 1 below.
                     for (int layer = 1; layer <= nlays; ++layer) {
                         Words want;
                         for (std::size_t v = 0; v < c.desc.vars.size(); ++v) {
                             const int type = c.desc.vars[v].type;
                             // Takes the slice for this layer from the variable's full values. For
                             // example, in bndary_inside the double B has 32 x 2 = 64 values, 128
                             // words; layer 2 is words 64 to 127 (first = 1 x 32 x 2).
                             const Words w = layer_of(values_of(type, 1, static_cast<int>(v) + 1, c.block * nlays),
                                                      layer - 1, c.block, type == ZUDBLE ? 2 : 1);
                             // Zeroed before each read, so that words left by the previous read
                             // cannot make a short read pass.
                             std::fill(got.begin(), got.end(), 0u);
                             verify(c.desc.vars[v].name + " layer " + std::to_string(layer),
                                    read3("L", c.desc.vars[v].name, layer, D0, 0, got.data()) &&
                                        same_words(got.data(), w) && got[w.size()] == 0u);
                             // A single layer of "ALL" is expected to hold each variable's slice
                             // of that layer, back to back in variable order.
                             want.insert(want.end(), w.begin(), w.end());
                         }
                         std::fill(got.begin(), got.end(), 0u);
                         verify("ALL layer " + std::to_string(layer), read3("L", "ALL", layer, D0, 0, got.data()) &&
                                                                          same_words(got.data(), want) &&
                                                                          got[want.size()] == 0u);
                     }
                 }),
        0);
    // Every label that the child verifies: the whole record, and for each layer the "ALL" read and
    // one read per variable.
    Lines labels = {"ALL"};
    for (int layer = 1; layer <= nlays; ++layer) {
        labels.push_back("ALL layer " + std::to_string(layer));
        for (const Var& v : c.desc.vars) labels.push_back(v.name + " layer " + std::to_string(layer));
    }
    expect_verified(log, labels);
    // The file holds one (date, time) pair per variable for its single record. With two variables
    // that is {D0, 0, D0, 0}.
    EXPECT_EQ(tflag_of(path), pairs(static_cast<int>(c.desc.vars.size()), {{D0, 0}}));
}

// The block for bndary_around is 2 x 1 x (10 + 8 + 2) = 40. For custom, grdatt and ptrfly it is
// cols x rows: 5, 6 and 3.
INSTANTIATE_TEST_SUITE_P(
    Types, DataRecords,
    ::testing::Values(
        // 2 x 1 x (10 + 8 - 2) perimeter cells inside a 10 x 8 grid; around it for a thickness of 1.
        LayerCase{"bndary_inside", {BNDARY3, 10, 8, 2, -1, 10000, {{"A", ZUREAL}, {"B", ZUDBLE}}}, 32, false},
        LayerCase{"bndary_around", {BNDARY3, 10, 8, 2, 1, 10000, {{"A", ZUDBLE}, {"B", ZUINT}}}, 40, false},
        LayerCase{"custom", {CUSTOM3, 5, 1, 3, 1, 10000, {{"A", ZUINT}, {"B", ZUDBLE}, {"C", ZUREAL}}}, 5, false},
        LayerCase{"grdatt", {GRDATT3, 3, 2, 2, 1, 10000, {{"A", ZUREAL}, {"B", ZUDBLE}}}, 6, true},
        LayerCase{"ptrfly", {PTRFLY3, 3, 1, 2, 1, 10000, {{"A", ZUDBLE}, {"B", ZUREAL}}}, 3, false}),
    [](const ::testing::TestParamInfo<LayerCase>& p) { return p.param.label; });

// --- Records with a header ---

struct HeaderCase {
    // Also chooses the type name expected in the by-name refusal line, through the checks after
    // the child ends.
    std::string label;
    Desc desc;
    Words header;       // the record's header words at step 1
    // These leading words get 100 added at step 2. For iddata, {3, 101, 102, 103} becomes {103,
    // 201, 202, 203}. The double words after them stay as they are.
    int int_words;      // the integers at its head (counts and ids), which differ at step 2
    int data_word;      // where the data begin
    int64_t values;     // values of one variable (all layers)
    std::string first;  // the first header variable in the file, and its values per record
    int first_n;
};

// Lets googletest print a failing parameter by its label.
void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.label; }

class HeaderRecords : public ::testing::TestWithParam<HeaderCase> {};

// Writes two "ALL" records, each a header followed by the data. It checks that a write by variable
// name is refused, then reads both records whole and the last variable by name.
TEST_P(HeaderRecords, RoundTrip) {
    const HeaderCase& c = GetParam();
    // The data word counts from 1, so it must lie just past the header. For iddata, 4 header words
    // put the data at word 5.
    ASSERT_EQ(static_cast<int>(c.header.size()) + 1, c.data_word);
    TempDir dir;
    const std::string path = dir.file(c.label + ".nc");
    const int nvars = static_cast<int>(c.desc.vars.size());
    auto header = [&](int step) {
        Words w = c.header;
        for (int k = 0; k < c.int_words; ++k) w[static_cast<std::size_t>(k)] += static_cast<uint32_t>(step - 1) * 100;
        return w;
    };
    // A full record at a step: the header of that step, then each variable's values with pattern
    // index v + 1.
    auto record = [&](int step) {
        Words w = header(step);
        for (int v = 0; v < nvars; ++v) {
            const Words d = values_of(c.desc.vars[v].type, step, v + 1, c.values);
            w.insert(w.end(), d.begin(), d.end());
        }
        return w;
    };
    Lines log;
    ASSERT_EQ(
        in_child(dir, log,
                 [&] {
                     create("H", path, c.desc);
                     for (int step = 1; step <= 2; ++step) {
                         // Step 1 is at 00:00:00 and step 2 at 01:00:00, the time step of every
                         // case being 10000.
                         require(write3("H", "ALL", D0, (step - 1) * 10000, record(step).data()));
                     }
                     mark("by name");
                     // For these file types only "ALL" may be written. The log line of this
                     // refusal is checked after the child ends.
                     verify("named write refused", !write3("H", c.desc.vars[0].name, D0, 0, record(1).data()));
                     for (int step = 1; step <= 2; ++step) {
                         const Words want = record(step);
                         Words got(want.size() + 1, 0u);
                         const std::string s = " step " + std::to_string(step);
                         // Reads into got.data() + 1. The record, doubles included, then lands one
                         // word past the start of the vector's storage.
                         verify("ALL" + s, read3("H", "ALL", ALLLAYERS3, D0, (step - 1) * 10000, got.data() + 1) &&
                                               same_words(got.data() + 1, want));
                         // The last variable by name: the header, then its data at the data word.
                         const Var& last = c.desc.vars[static_cast<std::size_t>(nvars - 1)];
                         // A read by name gives the record's header followed by only that
                         // variable's data. The last variable is taken, so its values come from
                         // the furthest point of the record.
                         Words one = header(step);
                         // Pattern index nvars is the one that record gave this variable (v + 1
                         // for v = nvars - 1).
                         const Words d = values_of(last.type, step, nvars, c.values);
                         one.insert(one.end(), d.begin(), d.end());
                         std::fill(got.begin(), got.end(), 0u);
                         verify(last.name + s, read3("H", last.name, ALLLAYERS3, D0, (step - 1) * 10000, got.data()) &&
                                                   same_words(got.data(), one) && got[one.size()] == 0u);
                     }
                 }),
        0);
    expect_verified(log, {"named write refused", "ALL step 1", "ALL step 2", c.desc.vars.back().name + " step 1",
                          c.desc.vars.back().name + " step 2"});
    // The four labels map to their four file types. Any other label would be expected as SMATRX3.
    EXPECT_TRUE(has_line(section(log, "by name"), "     File H of type " +
                                                      std::string(c.label == "iddata"   ? "IDDATA3"
                                                                  : c.label == "profil" ? "PROFIL3"
                                                                  : c.label == "grnest" ? "GRNEST3"
                                                                                        : "SMATRX3") +
                                                      " WRITE BY VARIABLE not supported."));
    // One pair per variable for each of the two records, at 00:00:00 and 01:00:00.
    EXPECT_EQ(tflag_of(path), pairs(nvars, {{D0, 0}, {D0, 10000}}));
    // The header as the file holds it, record after record.
    std::vector<long long> first;
    // The first first_n header words of each record, read as signed values. For smatrx they are
    // {2, 1, 2} and then {102, 101, 102}.
    for (int step = 1; step <= 2; ++step) {
        const Words h = header(step);
        for (int k = 0; k < c.first_n; ++k) first.push_back(static_cast<int32_t>(h[static_cast<std::size_t>(k)]));
    }
    // ncdump has to print the same values for the first header variable, so the file holds the
    // header words and not only the buffer.
    EXPECT_EQ(ncdump_ints(path, c.first), first);
}

// PROFIL3 sites keep X, Y, Z as floats: the doubles of the buffer are values a float holds exactly.
INSTANTIATE_TEST_SUITE_P(
    Types, HeaderRecords,
    ::testing::Values(HeaderCase{"iddata",
                                 {IDDATA3, 1, 3, 2, 1, 10000, {{"C", ZUREAL}, {"N", ZUINT}}},
                                 ints({3, 101, 102, 103}),
                                 4,
                                 5,
                                 6,
                                 "ID-COUNT",
                                 1},
                      // 3 sites of 10 levels: 1 + 3 + 3 + 3 x 6 = 25 header words, the data at word 26.
                      HeaderCase{"profil",
                                 {PROFIL3, 10, 3, 1, 1, 10000, {{"T", ZUREAL}, {"Q", ZUDBLE}}},
                                 cat({ints({3, 11, 12, 13, 10, 9, 8}), doubles({1.5, -2.25, 3.0}),
                                      doubles({0.5, 0.25, -0.125}), doubles({100, 200.5, 300.75})}),
                                 7,
                                 26,
                                 30,
                                 "ID-COUNT",
                                 1},
                      // 2 nests: 1 + 2 x 4 + 2 x 8 = 25 header words, the data at word 26.
                      HeaderCase{"grnest",
                                 {GRNEST3, 4, 2, 1, 1, 10000, {{"G", ZUREAL}}},
                                 cat({ints({2, 7, 8, 2, 2, 1, 1, 1, 1}), doubles({0.1, 0.2}), doubles({0.3, 0.4}),
                                      doubles({1e3, 2e3}), doubles({1e-3, 2e-3})}),
                                 9,
                                 26,
                                 8,
                                 "ID-COUNT",
                                 1},
                      HeaderCase{"smatrx",
                                 {SMATRX3, 5, 3, 1, 1, 10000, {{"M", ZUREAL}, {"W", ZUDBLE}}},
                                 ints({2, 1, 2, 1, 2, 1, 3, 2}),
                                 8,
                                 9,
                                 5,
                                 "COL-COUNT",
                                 3}),
    [](const ::testing::TestParamInfo<HeaderCase>& p) { return p.param.label; });
}  // namespace
}  // namespace ganto
