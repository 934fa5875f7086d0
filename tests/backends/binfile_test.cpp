// Native binary files ("BIN:" paths): their bytes read back by a decoder of the test's own, every file
// type's record layout, records and flags through read3 and write3, a netCDF file copied to a native
// binary file and back, hostile headers, and the failure paths, each of which must leave nothing open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backends/binfile.hpp"
#include "ganto/fdesc3.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

constexpr int D0 = 2020001;

// ---- The test's own reading of the bytes ----

std::string bytes_of(const std::string& path) { return read_file(path).value_or(""); }

int32_t le32(const std::string& b, std::size_t at) {
    if (at + 4 > b.size()) return INT32_MIN;
    uint32_t u = 0;
    for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
    return static_cast<int32_t>(u);
}

std::string le_bytes(int32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i)
        s[static_cast<std::size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
    return s;
}

// A field of text reals: the text up to its zero byte (the whole field when it has none), and its value.
std::string field_text(const std::string& b, std::size_t at, std::size_t width) {
    const std::string f = b.substr(at, width);
    return f.substr(0, f.find('\0'));
}

double text_value(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

// Bytes that differ by seed and place: a record written whole can be recognised byte for byte.
std::string pattern(int seed, std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((seed * 37 + static_cast<int>(i) * 11 + 1) & 0xff);
    return s;
}

// A record buffer (4-byte words) holding the bytes.
std::vector<uint32_t> words_of(const std::string& bytes) {
    std::vector<uint32_t> w((bytes.size() + 3) / 4 + 1, 0);
    std::memcpy(w.data(), bytes.data(), bytes.size());
    return w;
}

std::string bytes_in(const std::vector<uint32_t>& w, std::size_t n) {
    return std::string(reinterpret_cast<const char*>(w.data()), n);
}

// Overwrites bytes of a file in place.
void patch(const std::string& path, std::size_t at, const std::string& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(at));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The first n lines of a case's section: what its call logged, before the child's own lines.
Lines head(const Lines& lines, std::size_t n) {
    return Lines(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(n, lines.size())));
}

Lines warning(const std::string& routine, const std::string& msg) {
    return {"", "     >>--->> WARNING in subroutine " + routine, "     " + msg, ""};
}

// The child's file "B" under "BIN:" + path.
void name_binary(const std::string& path, const std::string& name = "B") { require(setenvvar(name, "BIN:" + path)); }

bool no_binary_state() {
    for (int f = 1; f <= MXFILES3; ++f) {
        if (binary_state_held(f)) return false;
    }
    return true;
}

// ---- The layout of every file type ----

struct LayoutCase {
    std::string label;
    int ftype, ncols, nrows, nlays, nthik;
    std::vector<int> types;
    int64_t flags, list;           // bytes at the head of each record
    std::vector<int64_t> offsets;  // of each variable within a record
    int64_t record;
};

const std::vector<LayoutCase> LAYOUTS = {
    {"GRDDED3", GRDDED3, 3, 2, 2, 1, {ZUREAL, ZUINT}, 16, 0, {16, 64}, 112},
    {"no variables", GRDDED3, 3, 2, 1, 1, {}, 8, 0, {}, 8},
    {"CUSTOM3", CUSTOM3, 5, 1, 2, 1, {ZUDBLE}, 8, 0, {8}, 88},
    {"BNDARY3 inside the grid", BNDARY3, 10, 8, 1, -1, {ZUREAL, ZUINT}, 16, 0, {16, 144}, 272},
    {"IDDATA3", IDDATA3, 4, 3, 1, 1, {ZUREAL, ZUREAL}, 16, 16, {32, 44}, 56},
    {"PROFIL3", PROFIL3, 10, 3, 1, 1, {ZUREAL}, 8, 100, {108}, 228},
    {"SMATRX3", SMATRX3, 4, 2, 1, 1, {ZUREAL, ZUDBLE}, 16, 24, {40, 56}, 88},
};

class BinaryLayout : public ::testing::TestWithParam<LayoutCase> {};

// Two records written whole lie where the layout says, each behind its flags; a variable written alone
// into a third record lands at its offset, and only its flags are set there.
TEST_P(BinaryLayout, RecordsLieAtTheirOffsetsBehindTheirFlags) {
    const LayoutCase& c = GetParam();
    TempDir dir;
    const std::string path = dir.file("layout.bin");
    const int64_t header = 19884 + 112 * static_cast<int64_t>(c.types.size());
    const auto body = static_cast<std::size_t>(c.record - c.flags);  // what write3 takes: list header and data
    const bool alone = c.ftype == GRDDED3 && c.types.size() == 2;
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{c.ftype, c.ncols, c.nrows, c.nlays, c.nthik, 10000, {}, D0, 0};
        for (std::size_t v = 0; v < c.types.size(); ++v) d.vars.push_back({"V" + std::to_string(v + 1), c.types[v]});
        d.apply();
        name_binary(path);
        require(open3("B", FSNEWFILE3, "TEST"));
        for (int k = 1; k <= 2; ++k)
            require(write3("B", "ALL", D0, (k - 1) * 10000, words_of(pattern(k, body)).data()));
        if (alone) require(write3("B", "V2", D0, 20000, words_of(pattern(3, 48)).data()));
        // Read back whole, through the same layout.
        for (int k = 1; k <= 2; ++k) {
            std::vector<uint32_t> got(body / 4 + 2, 0);
            verify("read " + std::to_string(k), read3("B", "ALL", ALLLAYERS3, D0, (k - 1) * 10000, got.data()) &&
                                                    bytes_in(got, body) == pattern(k, body));
        }
        require(close3("B"));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"read 1", "read 2"});

    const std::string b = bytes_of(path);
    const int records = alone ? 3 : 2;
    ASSERT_EQ(static_cast<int64_t>(b.size()), header + records * c.record);
    EXPECT_EQ(le32(b, 0), records);  // MXREC
    const std::size_t pairs = std::max<std::size_t>(1, c.types.size());
    for (int k = 1; k <= 2; ++k) {
        const auto start = static_cast<std::size_t>(header + (k - 1) * c.record);
        for (std::size_t v = 0; v < pairs; ++v) {
            EXPECT_EQ(le32(b, start + 8 * v), D0) << "record " << k << " variable " << v + 1;
            EXPECT_EQ(le32(b, start + 8 * v + 4), (k - 1) * 10000) << "record " << k << " variable " << v + 1;
        }
        EXPECT_EQ(b.substr(start + static_cast<std::size_t>(c.flags), body), pattern(k, body)) << "record " << k;
    }
    if (alone) {
        const auto start = static_cast<std::size_t>(header + 2 * c.record);
        EXPECT_EQ(start, 20332u);
        EXPECT_EQ((std::vector<int32_t>{le32(b, start), le32(b, start + 4), le32(b, start + 8), le32(b, start + 12)}),
                  (std::vector<int32_t>{0, 0, D0, 20000}));
        EXPECT_EQ(b.substr(start + static_cast<std::size_t>(c.offsets[0]), 48), std::string(48, '\0'));
        EXPECT_EQ(b.substr(start + static_cast<std::size_t>(c.offsets[1]), 48), pattern(3, 48));
    }
}

INSTANTIATE_TEST_SUITE_P(FileTypes, BinaryLayout, ::testing::ValuesIn(LAYOUTS),
                         [](const ::testing::TestParamInfo<LayoutCase>& p) {
                             std::string n = p.param.label;
                             for (char& ch : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return n;
                         });

// ---- The header ----

// Every field of the fixed header and the variable block, decoded from the bytes; then the file reopened
// in a process that did not set the identification: the mark differs (a warning only), and the
// description comes back as it was given.
TEST(BinaryHeader, FieldsDecodeAndDescribeAsGiven) {
    TempDir dir;
    const std::string path = dir.file("header.bin");
    Description d{GRDDED3,
                  3,
                  2,
                  2,
                  -1,
                  -10000,
                  {{"O3", ZUREAL, {}, "ppmV", "ozone"}, {"NO2", ZUINT, {}, "ppb", "nitrogen dioxide"}}};
    d.p_alp = 30.125;
    d.p_bet = -60.0000000000001;
    d.xorig = -1.0e100;
    d.vgtop = BADREAL3;
    d.levels = {1.0f, 0.9f, 0.8f};
    d.lines = {"line one", "line two"};
    auto describe = [&] {
        d.apply();
        cdesc3.UPNAM = "TESTPROG";
        cdesc3.EXEC_ID = "exec id";
        cdesc3.UPDSC[0] = "update line";
    };
    const auto made = run_logged(dir.path(), {}, [&] {
        initbin3("GANTO version text", 2024100, 123456);
        describe();
        name_binary(path);
        require(open3("B", FSNEWFILE3, "TEST"));
        require(close3("B"));
    });
    ASSERT_EQ(made.status, 0);

    const std::string b = bytes_of(path);
    ASSERT_EQ(b.size(), 19884u + 224u);  // nothing of a record yet: the file is time-stepped
    EXPECT_EQ(b.substr(4, 16), "GANTO version t ");
    EXPECT_EQ(b.substr(20, 4), std::string("\x00\x01\x02\x03", 4));
    const int32_t ints[] = {0,      0,       0,      0,       0, 0, 4, 4,  8, 2024100, 123456, 2024100,
                            123456, GRDDED3, GDLCC3, VGSIGA3, 3, 2, 2, -1, 2, D0,      0,      -10000};
    for (std::size_t i = 0; i < std::size(ints); ++i) {
        if (i >= 1 && i <= 5) continue;  // version text and mark
        EXPECT_EQ(le32(b, 4 * i), ints[i]) << "integer at " << 4 * i;
    }
    EXPECT_EQ(b.substr(92, 4), std::string("\xF0\xD8\xFF\xFF", 4));
    EXPECT_EQ(b.substr(76, 4), std::string("\xFF\xFF\xFF\xFF", 4));
    const double reals[] = {30.125, -60.0000000000001, -90, -90, 40, -1.0e100, -48000, 12000, 12000};
    for (std::size_t i = 0; i < 9; ++i) {
        const std::size_t at = 96 + 28 * i;
        const std::string t = field_text(b, at, 28);
        EXPECT_EQ(t.size(), 27u) << "real " << i + 1 << ": " << t;
        EXPECT_EQ(b[at + 27], '\0');
        EXPECT_EQ(text_value(t), reals[i]) << "real " << i + 1 << ": " << t;
    }
    // A negative float fills its field: no terminator before the first level.
    const std::string top = b.substr(348, 16);
    EXPECT_EQ(top.find('\0'), std::string::npos) << top;
    EXPECT_EQ(static_cast<float>(text_value(top)), BADREAL3);
    for (std::size_t k = 0; k < 101; ++k) {
        const std::string t = field_text(b, 364 + 16 * k, 16);
        if (k < 3) {
            EXPECT_EQ(static_cast<float>(text_value(t)), d.levels[k]) << "level " << k + 1;
            EXPECT_EQ(b[364 + 16 * k + 15], '\0');
        } else {
            EXPECT_EQ(b.substr(364 + 16 * k, 16), std::string(16, '\0')) << "level " << k + 1;
        }
    }
    EXPECT_EQ(le32(b, 1980), ZUREAL);
    EXPECT_EQ(le32(b, 1984), ZUINT);
    EXPECT_EQ(b.substr(1988, 10172 - 1988), std::string(10172 - 1988, '\0'));
    EXPECT_EQ(b.substr(10172, 16), padded("LAMB12", 16));
    EXPECT_EQ(b.substr(10188, 16), padded("TESTPROG", 16));
    EXPECT_EQ(b.substr(10204, 80), padded("exec id", 80));
    EXPECT_EQ(b.substr(10284, 160), padded("line one", 80) + padded("line two", 80));
    EXPECT_EQ(b.substr(10444, 80), std::string(80, '\0'));  // a line never written stays zero bytes
    EXPECT_EQ(b.substr(15084, 80), padded("update line", 80));
    EXPECT_EQ(b.substr(19884, 224), padded("O3", 16) + padded("NO2", 16) + padded("ppmV", 16) + padded("ppb", 16) +
                                        padded("ozone", 80) + padded("nitrogen dioxide", 80));

    const auto reopened = run_logged(dir.path(), {}, [&] {
        name_binary(path);
        mark_case("open");
        require(open3("B", FSREADONLY3, "TEST"));
        mark_case("described");
        bdesc3 = Bdesc3{};
        cdesc3 = Cdesc3{};
        require(desc3("B"));
        const Bdesc3 got = bdesc3;
        const Cdesc3 gotc = cdesc3;
        describe();
        verify("numbers", std::memcmp(&got.P_ALP, &bdesc3.P_ALP, 9 * sizeof(double)) == 0 && got.FTYPE == GRDDED3 &&
                              got.TSTEP == -10000 && got.NTHIK == -1 && got.NCOLS == 3 && got.NROWS == 2 &&
                              got.NLAYS == 2 && got.NVARS == 2 && got.SDATE == D0 && got.GDTYP == GDLCC3 &&
                              got.VGTYP == VGSIGA3 && got.MXREC == 0 && got.CDATE == 2024100 && got.CTIME == 123456 &&
                              got.WDATE == 2024100 && got.WTIME == 123456 && got.VTYPE[0] == ZUREAL &&
                              got.VTYPE[1] == ZUINT);
        verify("vertical",
               got.VGTOP == BADREAL3 && got.VGLVS[0] == 1.0f && got.VGLVS[1] == 0.9f && got.VGLVS[2] == 0.8f);
        verify("texts", gotc.GDNAM.view() == cdesc3.GDNAM.view() && gotc.UPNAM.view() == cdesc3.UPNAM.view() &&
                            gotc.EXEC_ID.view() == cdesc3.EXEC_ID.view() && gotc.FDESC3D == cdesc3.FDESC3D &&
                            gotc.UPDSC == cdesc3.UPDSC);
        bool vars = true;
        for (std::size_t v = 0; v < 2; ++v) {
            vars = vars && gotc.VNAME3D[v].view() == cdesc3.VNAME3D[v].view() &&
                   gotc.UNITS[v].view() == cdesc3.UNITS[v].view() && gotc.VDESC[v].view() == cdesc3.VDESC[v].view();
        }
        verify("variables", vars);
    });
    ASSERT_EQ(reopened.status, 0);
    expect_verified(reopened.log, {"numbers", "vertical", "texts", "variables"});
    const Lines& open = reopened.sections.at("open");
    ASSERT_GE(open.size(), 4u);
    EXPECT_EQ(Lines(open.begin(), open.begin() + 4), warning("OPNBIN3", "Byte-order mismatch"));
}

// ---- Records and flags ----

// Whole records and single variables, all layers and one, read back the ways read3 offers; the header's
// MXREC follows the highest record written; records not written are refused.
TEST(BinaryRecords, ReadBackEveryWayAndRefuseWhatWasNotWritten) {
    TempDir dir;
    const std::string path = dir.file("records.bin");
    constexpr std::size_t CELLS = 12, LAYS = 2;
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 4, 3, 2, 1, 10000, {{"R", ZUREAL}, {"D", ZUDBLE}, {"I", ZUINT}}, D0, 0};
        d.apply();
        name_binary(path);
        require(open3("B", FSNEWFILE3, "TEST"));
        const std::size_t widths[3] = {4, 8, 4};
        auto var_bytes = [&](int step, int v) { return pattern(10 * step + v, CELLS * LAYS * widths[v]); };
        auto record = [&](int step) { return var_bytes(step, 0) + var_bytes(step, 1) + var_bytes(step, 2); };
        require(write3("B", "ALL", D0, 40000, words_of(record(5)).data()));
        require(write3("B", "R", D0, 30000, words_of(var_bytes(4, 0)).data()));
        require(write3("B", "D", D0, 30000, words_of(var_bytes(4, 1)).data()));
        require(write3("B", "I", D0, 30000, words_of(var_bytes(4, 2)).data()));
        verify("MXREC", entry(name2fid("B")).MXREC == 5);
        require(syncfid(name2fid("B")));
        verify("MXREC word", le32(bytes_of(path), 0) == 5);

        const std::size_t n = record(5).size();
        std::vector<uint32_t> got(n / 4 + 2);
        for (int step : {4, 5}) {
            const int t = (step - 1) * 10000;
            const std::string s = " step " + std::to_string(step);
            verify("ALL" + s, read3("B", "ALL", ALLLAYERS3, D0, t, got.data()) && bytes_in(got, n) == record(step));
            const char* names[3] = {"R", "D", "I"};
            std::string layer2;
            for (int v = 0; v < 3; ++v) {
                const std::string all = var_bytes(step, v);
                const std::size_t lb = CELLS * widths[v];
                verify(names[v] + s,
                       read3("B", names[v], ALLLAYERS3, D0, t, got.data()) && bytes_in(got, all.size()) == all);
                verify(names[v] + std::string(" layer 2") + s,
                       read3("B", names[v], 2, D0, t, got.data()) && bytes_in(got, lb) == all.substr(lb, lb));
                layer2 += all.substr(lb, lb);
            }
            verify("ALL layer 2" + s,
                   read3("B", "ALL", 2, D0, t, got.data()) && bytes_in(got, layer2.size()) == layer2);
        }
        // Record 3 lies before the highest one, unwritten: its flags are zero bytes.
        mark_case("unwritten");
        verify("step 3 refused", !read3("B", "R", ALLLAYERS3, D0, 20000, got.data()));
        // Record 7 lies beyond the end of the file.
        mark_case("beyond");
        verify("step 7 refused", !read3("B", "R", ALLLAYERS3, D0, 60000, got.data()));
        mark_case("lower record");
        require(write3("B", "R", D0, 0, words_of(var_bytes(1, 0)).data()));
        require(close3("B"));
        verify("MXREC kept", le32(bytes_of(path), 0) == 5);
    });
    ASSERT_EQ(run.status, 0);
    Lines labels = {"MXREC", "MXREC word", "step 3 refused", "step 7 refused", "MXREC kept"};
    for (const char* s : {" step 4", " step 5"}) {
        for (const char* v : {"ALL", "R", "D", "I", "R layer 2", "D layer 2", "I layer 2", "ALL layer 2"}) {
            labels.push_back(v + std::string(s));
        }
    }
    expect_verified(run.log, labels);
    expect_in_order(run.sections.at("unwritten"),
                    {"     >>--->> WARNING in subroutine RDTFLAG",
                     "     Time step not available in file B                for variable R"});
    expect_in_order(run.sections.at("beyond"), {"     RDBFLAG:  fread( TIMESTEP HEADER ) failure",
                                                "     Error reading time-flags for BINIO3 file B"});
}

// Window reads and patch writes of one variable of a 5 x 4 grid.
TEST(BinaryRecords, WindowsAndPatches) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 5, 4, 2, 1, 0, {{"A", ZUINT}, {"B", ZUDBLE}}, D0, 0};
        d.apply();
        name_binary(dir.file("w.bin"), "W");
        require(open3("W", FSNEWFILE3, "TEST"));
        const int fid = name2fid("W");
        std::vector<int32_t> a(40);
        std::vector<double> b(40);
        for (int i = 0; i < 40; ++i) {
            a[static_cast<std::size_t>(i)] = 100 * (i / 20 + 1) + i % 20;  // layer, then cell
            b[static_cast<std::size_t>(i)] = 0.5 * i;
        }
        std::vector<uint32_t> rec(40 + 80);
        std::memcpy(rec.data(), a.data(), 160);
        std::memcpy(rec.data() + 40, b.data(), 320);
        require(write3("W", "ALL", 0, 0, rec.data()));
        // Rows 2 to 3, columns 2 to 4 of layer 1: cells (2,2) (3,2) (4,2) (2,3) (3,3) (4,3).
        int32_t win[6] = {};
        verify("window", xtrbin3(fid, 1, 1, 1, 2, 3, 2, 4, 1, win) &&
                             std::vector<int32_t>(win, win + 6) == std::vector<int32_t>{106, 107, 108, 111, 112, 113});
        double both[4] = {};  // column 5, rows 1 and 2, of both layers of B
        verify("window of doubles", xtrbin3(fid, 2, 1, 2, 1, 2, 5, 5, 1, both) && both[0] == 2.0 && both[1] == 4.5 &&
                                        both[2] == 12.0 && both[3] == 14.5);
        verify("window outside refused", !xtrbin3(fid, 1, 1, 3, 1, 1, 1, 1, 1, win));
        // A 2 x 2 patch at column 4, row 3 of every layer of A.
        const int32_t p[8] = {-1, -2, -3, -4, -5, -6, -7, -8};
        verify("patch", wrbpatch(fid, 1, 4, 3, 2, 2, 1, p));
        std::vector<int32_t> got(40);
        require(read3("W", "A", ALLLAYERS3, 0, 0, got.data()));
        std::vector<int32_t> want = a;
        for (int l = 0; l < 2; ++l) {
            for (int r = 0; r < 2; ++r) {
                for (int c = 0; c < 2; ++c)
                    want[static_cast<std::size_t>(l * 20 + (2 + r) * 5 + 3 + c)] = p[l * 4 + r * 2 + c];
            }
        }
        verify("patched", got == want);
        mark_case("all variables");
        verify("patch of all refused", !wrbpatch(fid, 0, 1, 1, 1, 1, 1, p));
        require(close3("W"));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(
        run.log, {"window", "window of doubles", "window outside refused", "patch", "patched", "patch of all refused"});
    EXPECT_EQ(head(run.sections.at("all variables"), 1), Lines{"     WRBPATCH:  ALLVARS write is not supported"});
}

// In a file without time steps a variable never written is not there: its flags say so from the start.
// A file whose flags are zero bytes, as other writers leave them, is read all the same.
TEST(BinaryRecords, TimeIndependentVariablesNeverWrittenAreNotAvailable) {
    TempDir dir;
    const std::string path = dir.file("const.bin");
    const std::size_t header = 19884 + 224;
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 2, 2, 1, 1, 0, {{"V1"}, {"V2"}}, D0, 0};
        d.apply();
        name_binary(path);
        require(open3("B", FSNEWFILE3, "TEST"));
        require(write3("B", "V1", 0, 0, words_of(pattern(1, 16)).data()));
        std::vector<uint32_t> got(8);
        verify("V1 read", read3("B", "V1", ALLLAYERS3, D0, 0, got.data()) && bytes_in(got, 16) == pattern(1, 16));
        mark_case("V2");
        verify("V2 refused", !read3("B", "V2", ALLLAYERS3, D0, 0, got.data()));
        require(close3("B"));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"V1 read", "V2 refused"});
    expect_in_order(run.sections.at("V2"), {"     Time step not available in file B                for variable V2"});
    const std::string b = bytes_of(path);
    EXPECT_EQ(b.substr(header, 16), std::string(8, '\0') + le_bytes(MISSINT3) + le_bytes(MISSINT3));

    // As another writer leaves it: (0, 0) flags for both, and data for V2.
    patch(path, header, std::string(16, '\0'));
    patch(path, header + 16 + 16, pattern(2, 16));
    const auto other = run_logged(dir.path(), {}, [&] {
        name_binary(path);
        require(open3("B", FSREADONLY3, "TEST"));
        std::vector<uint32_t> got(8);
        verify("V2 read", read3("B", "V2", ALLLAYERS3, D0, 0, got.data()) && bytes_in(got, 16) == pattern(2, 16));
    });
    ASSERT_EQ(other.status, 0);
    expect_verified(other.log, {"V2 read"});
}

// ---- Describing ----

// A file of two records used in turn counts the steps on its time axis, as a netCDF file of the same
// history does: after every write, however often it is described, also when a step lands in a record
// lower than the highest one written.
TEST(BinaryDescribe, TwoRecordFilesCountTheirStepsAsNetcdfFilesDo) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {{"N", dir.file("two.nc")}}, [&] {
        Description d{GRDDED3, 2, 2, 1, 1, -10000, {{"V"}}, D0, 0};
        d.apply();
        name_binary(dir.file("two.bin"));
        require(open3("N", FSNEWFILE3, "TEST") && open3("B", FSNEWFILE3, "TEST"));
        std::string counts;
        for (int step : {1, 3, 2, 4}) {
            for (const char* name : {"N", "B"}) {
                require(write3(name, "V", D0, (step - 1) * 10000, words_of(pattern(step, 16)).data()));
                for (int call = 0; call < 2; ++call) {
                    require(desc3(name));
                    counts += " " + std::to_string(bdesc3.MXREC);
                }
            }
        }
        report_fact("MXREC netCDF netCDF binary binary", counts);
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"MXREC netCDF netCDF binary binary", " 1 1 1 1 3 3 3 3 3 3 3 3 4 4 4 4"}}));
}

// A header changed on disk under an open file is refused when the file is described.
TEST(BinaryDescribe, HeaderChangedUnderAnOpenFileIsRefused) {
    TempDir dir;
    const std::string path = dir.file("changed.bin");
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 2, 2, 1, 1, 10000, {{"V"}}, D0, 0};
        d.apply();
        name_binary(path);
        require(open3("B", FSNEWFILE3, "TEST") && syncfid(name2fid("B")));
        patch(path, 0, le_bytes(-1));
        mark_case("described");
        verify("refused", !desc3("B"));
        require(close3("B"));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"refused"});
    expect_in_order(run.sections.at("described"),
                    {"     Invalid MXREC -1", "     DSCBIN3:  invalid file specification",
                     "     >>--->> WARNING in subroutine DESC3", "     Error reading header for BINFIL3 file B"});
}

// ---- Windows of rdvars and wrvars ----

// A window of the start and count arrays (column, row, layer, record, fastest first).
struct WindowCase {
    std::string label;
    int vid;
    int start[5];
    int count[5];
    int64_t nelems;
    bool ok;
};

// Windows on a 3 x 2 grid of 3 layers, two variables (a real and a double): the native binary file
// moves exactly what a netCDF file of the same records moves, and refuses what it refuses.
const std::vector<WindowCase> READ_WINDOWS = {
    {"whole variable", 1, {1, 1, 1, 2}, {3, 2, 3, 1}, 18, true},
    {"column window", 1, {2, 1, 1, 2}, {2, 2, 1, 1}, 4, true},
    {"row window of every layer", 2, {1, 2, 1, 2}, {3, 1, 3, 1}, 9, true},
    {"two layers", 1, {1, 1, 2, 2}, {3, 2, 2, 1}, 12, true},
    {"one cell", 2, {3, 2, 3, 1}, {1, 1, 1, 1}, 1, true},
    {"one layer of all variables", -1, {1, 1, 3, 2}, {3, 2, 1, 1}, 6, true},
    {"window of all variables", -1, {2, 2, 1, 2}, {2, 1, 2, 1}, 2 * 1 * 2, true},
    {"two records", 2, {1, 1, 1, 1}, {3, 2, 3, 2}, 18, true},
    {"no layers", 1, {1, 1, 1, 2}, {3, 2, 0, 1}, 0, true},
    {"layer start 0", 1, {1, 1, 0, 2}, {3, 2, 1, 1}, 6, false},
    {"layer start -1", 1, {1, 1, -1, 2}, {3, 2, 1, 1}, 6, false},
    {"layers past the last", 1, {1, 1, 3, 2}, {3, 2, 2, 1}, 12, false},
    {"columns past the grid", 2, {3, 1, 1, 2}, {2, 2, 1, 1}, 4, false},
    {"negative count", 1, {1, 1, 1, 2}, {3, 2, -1, 1}, 6, false},
};

const std::vector<WindowCase> WRITE_WINDOWS = {
    {"one layer", 1, {1, 1, 2, 1}, {3, 2, 1, 1}, 6, true},
    {"column window", 2, {2, 1, 1, 1}, {2, 2, 3, 1}, 12, true},
    {"window of all variables", -1, {1, 2, 2, 1}, {3, 1, 2, 1}, 6, true},
    {"two layers", 1, {1, 1, 1, 1}, {3, 2, 2, 1}, 12, true},
    {"layer start 0", 1, {1, 1, 0, 1}, {3, 2, 1, 1}, 6, false},
    {"layers past the last", 2, {1, 1, 2, 1}, {3, 2, 3, 1}, 18, false},
};

constexpr uint32_t UNTOUCHED = 0xA5A5A5A5u;

// The words that a window of the two variables takes in a caller's buffer.
std::size_t window_words(const WindowCase& c) {
    const int64_t per_value = c.vid == 1 ? 1 : (c.vid == 2 ? 2 : 3);
    return static_cast<std::size_t>(std::max<int64_t>(0, c.nelems * per_value * std::max(1, c.count[3])));
}

TEST(BinaryWindows, MoveWhatNetcdfFilesMove) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {{"N", dir.file("w.nc")}}, [&] {
        Description d{GRDDED3, 3, 2, 3, 1, 10000, {{"A", ZUREAL}, {"B", ZUDBLE}}, D0, 0};
        d.apply();
        name_binary(dir.file("w.bin"));
        const char* names[2] = {"N", "B"};
        const std::size_t record = 18 * 3;  // words of a whole record
        for (const char* name : names) {
            require(open3(name, FSNEWFILE3, "TEST"));
            for (int k = 1; k <= 2; ++k)
                require(write3(name, "ALL", D0, (k - 1) * 10000, words_of(pattern(k, 4 * record)).data()));
        }
        const int fids[2] = {name2fid("N"), name2fid("B")};
        for (const WindowCase& c : READ_WINDOWS) {
            mark_case("read " + c.label);
            std::vector<uint32_t> got[2];
            bool ok[2];
            for (int f = 0; f < 2; ++f) {
                got[f].assign(2 * record + 8, UNTOUCHED);
                ok[f] = rdvars(fids[f], c.vid, c.start, c.count, c.nelems, got[f].data());
            }
            verify("read " + c.label, ok[0] == c.ok && ok[1] == c.ok && got[0] == got[1]);
        }
        // Writes from buffers of exactly the window's words, each followed by the whole record read back.
        for (const WindowCase& c : WRITE_WINDOWS) {
            mark_case("write " + c.label);
            const int flags[2] = {D0, 0};
            std::vector<uint32_t> whole[2];
            bool ok[2];
            for (int f = 0; f < 2; ++f) {
                auto values = std::make_unique<uint32_t[]>(window_words(c));
                for (std::size_t i = 0; i < window_words(c); ++i) values[i] = static_cast<uint32_t>(7000 + i);
                ok[f] = wrvars(fids[f], c.vid, flags, 1, c.start, c.count, c.nelems, values.get());
                whole[f].assign(record, 0);
                require(read3(names[f], "ALL", ALLLAYERS3, D0, 0, whole[f].data()));
            }
            verify("write " + c.label, ok[0] == c.ok && ok[1] == c.ok && whole[0] == whole[1]);
        }
    });
    ASSERT_EQ(run.status, 0);
    Lines labels;
    for (const WindowCase& c : READ_WINDOWS) labels.push_back("read " + c.label);
    for (const WindowCase& c : WRITE_WINDOWS) labels.push_back("write " + c.label);
    expect_verified(run.log, labels);
    expect_in_order(run.sections.at("read layer start 0"),
                    {"     RDVARS:  start     1     1     0     2     0 and count     3     2     1     1     0"
                     " outside the variables' extents     3     2     3 in file B",
                     "     Error reading variable A               from file B"});
}

// Windows whose caller spaces the variables (and records) wider than the window, on the grid above: each
// variable starts nelems values after the one before it, each record after the previous record's
// variables, and the words between are the caller's. A single variable of a single record takes no
// spacing, so its nelems is not looked at; a negative one is refused where it would be used.
const std::vector<WindowCase> SPACED_WINDOWS = {
    {"all variables, whole record", -1, {1, 1, 1, 1}, {3, 2, 3, 1}, 20, true},
    {"all variables, two layers of two records", -1, {1, 1, 2, 1}, {3, 2, 2, 2}, 13, true},
    {"column window of all variables", -1, {2, 1, 3, 2}, {2, 2, 1, 1}, 5, true},
    {"one variable, two records", 2, {1, 1, 1, 1}, {3, 2, 3, 2}, 19, true},
    {"one variable, one record", 1, {1, 1, 1, 2}, {3, 2, 3, 1}, -1, true},
    {"all variables, negative spacing", -1, {1, 1, 1, 1}, {3, 2, 3, 1}, -1, false},
};

constexpr int VALUE_WORDS[2] = {1, 2};  // of A (a real) and B (a double)

// Calls at(buffer word, record of the window from 0, word of that whole record) for every word of the
// case's window in the caller's buffer; returns the words of the caller's buffer (for a refused negative
// spacing, those of an unspaced window).
template <class At>
std::size_t spaced_words(const WindowCase& c, At at) {
    const int first = c.vid >= 1 ? c.vid - 1 : 0, last = c.vid >= 1 ? c.vid - 1 : 1;
    const int64_t window = int64_t{c.count[0]} * c.count[1] * c.count[2];
    const int64_t spacing = last > first || c.count[3] > 1 ? std::max(c.nelems, window) : window;
    std::size_t next = 0;
    for (int k = 0; k < c.count[3]; ++k) {
        for (int v = first; v <= last; ++v) {
            std::size_t word = next;
            for (int l = c.start[2] - 1; l < c.start[2] - 1 + c.count[2]; ++l) {
                for (int r = c.start[1] - 1; r < c.start[1] - 1 + c.count[1]; ++r) {
                    for (int col = c.start[0] - 1; col < c.start[0] - 1 + c.count[0]; ++col) {
                        const int value = col + 3 * (r + 2 * l);
                        for (int w = 0; w < VALUE_WORDS[v]; ++w)
                            at(word++, k, static_cast<std::size_t>(18 * v + value * VALUE_WORDS[v] + w));
                    }
                }
            }
            next += static_cast<std::size_t>(spacing * VALUE_WORDS[v]);
        }
    }
    return next;
}

TEST(BinaryWindows, SpacedVariablesAndRecordsKeepTheCallersGaps) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 3, 2, 3, 1, 10000, {{"A", ZUREAL}, {"B", ZUDBLE}}, D0, 0};
        d.apply();
        name_binary(dir.file("spaced.bin"));
        require(open3("B", FSNEWFILE3, "TEST"));
        const int fid = name2fid("B");
        const std::size_t record = 18 * 3;
        std::vector<uint32_t> whole[2];
        auto write_records = [&] {
            for (int k = 0; k < 2; ++k) {
                whole[k] = words_of(pattern(k + 1, 4 * record));
                whole[k].resize(record);
                require(write3("B", "ALL", D0, k * 10000, whole[k].data()));
            }
        };
        write_records();
        for (const WindowCase& c : SPACED_WINDOWS) {
            const int rec0 = c.start[3] - 1;
            mark_case("read " + c.label);
            std::vector<uint32_t> want(spaced_words(c, [](std::size_t, int, std::size_t) {}), UNTOUCHED);
            if (c.ok) spaced_words(c, [&](std::size_t b, int k, std::size_t w) { want[b] = whole[rec0 + k][w]; });
            std::vector<uint32_t> got(want.size(), UNTOUCHED);  // exactly the words the window takes
            const bool read = rdvars(fid, c.vid, c.start, c.count, c.nelems, got.data());
            verify("read " + c.label, read == c.ok && got == want);

            mark_case("write " + c.label);
            std::vector<uint32_t> values(want.size());
            for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(7000 + i);
            std::vector<uint32_t> after[2] = {whole[0], whole[1]};
            if (c.ok) spaced_words(c, [&](std::size_t b, int k, std::size_t w) { after[rec0 + k][w] = values[b]; });
            const int flags[2] = {D0, rec0 * 10000};
            const bool written = wrvars(fid, c.vid, flags, c.start[3], c.start, c.count, c.nelems, values.data());
            bool same = true;
            for (int k = 0; k < 2; ++k) {
                std::vector<uint32_t> back(record);
                same = same && read3("B", "ALL", ALLLAYERS3, D0, k * 10000, back.data()) && back == after[k];
            }
            verify("write " + c.label, written == c.ok && same);
            write_records();
        }
    });
    ASSERT_EQ(run.status, 0);
    Lines labels;
    for (const WindowCase& c : SPACED_WINDOWS) {
        labels.push_back("read " + c.label);
        labels.push_back("write " + c.label);
    }
    expect_verified(run.log, labels);
    for (const char* way : {"read", "write"}) {
        const std::string routine = way == std::string("read") ? "RDVARS" : "WRVARS";
        const std::string refusal = ":  values per variable          -1 for          1 records out of range for file B";
        expect_in_order(run.sections.at(std::string(way) + " all variables, negative spacing"),
                        {"     " + routine + refusal});
    }
}

// A record of sites read one variable and one layer at a time: its list header, then only the values
// asked for, as from a netCDF file.
TEST(BinaryWindows, SiteRecordsMoveTheListAndTheValuesAskedFor) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {{"N", dir.file("s.nc")}}, [&] {
        Description d{IDDATA3, 1, 3, 2, 1, 10000, {{"S"}, {"T"}}, D0, 0};
        d.apply();
        name_binary(dir.file("s.bin"));
        std::vector<int32_t> rec = {3, 11, 12, 13};  // the site count and ids, then 2 x 3 x 2 values
        for (int i = 0; i < 12; ++i) rec.push_back(100 + i);
        for (const char* name : {"N", "B"}) {
            require(open3(name, FSNEWFILE3, "TEST") && write3(name, "ALL", D0, 0, rec.data()));
        }
        for (auto [vname, layer] : {std::pair{"S", 2}, {"T", ALLLAYERS3}, {"ALL", 1}}) {
            std::vector<uint32_t> got[2];
            for (int f = 0; f < 2; ++f) {
                got[f].assign(32, UNTOUCHED);
                require(read3(f == 0 ? "N" : "B", vname, layer, D0, 0, got[f].data()));
            }
            verify(std::string(vname) + " layer " + std::to_string(layer), got[0] == got[1]);
        }
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"S layer 2", "T layer -1", "ALL layer 1"});
}
// ---- A netCDF file to a native binary file and back ----

// Copies every record of steps 1 and 2 from one logical name to another, after creating the second
// from the first's description; returns that description.
void copy_file(const std::string& from, const std::string& to, std::size_t words) {
    require(open3(from, FSREADONLY3, "COPY"));
    require(desc3(from));
    require(open3(to, FSNEWFILE3, "COPY"));
    std::vector<uint32_t> rec(words);
    for (int step = 0; step < 2; ++step) {
        require(read3(from, "ALL", ALLLAYERS3, D0, step * 10000, rec.data()));
        require(write3(to, "ALL", D0, step * 10000, rec.data()));
    }
    require(close3(from));
    require(close3(to));
}

struct Described {
    Bdesc3 b;
    Cdesc3 c;
};

Described described(const std::string& name) {
    require(open3(name, FSREADONLY3, "COPY"));
    require(desc3(name));
    Described d{bdesc3, cdesc3};
    require(close3(name));
    return d;
}

// The description apart from the stamps of creation and of the writers.
bool same_description(const Described& x, const Described& y) {
    const Bdesc3 &a = x.b, &b = y.b;
    bool same =
        std::memcmp(&a.P_ALP, &b.P_ALP, 9 * sizeof(double)) == 0 && a.FTYPE == b.FTYPE && a.SDATE == b.SDATE &&
        a.STIME == b.STIME && a.TSTEP == b.TSTEP && a.MXREC == b.MXREC && a.NVARS == b.NVARS && a.NCOLS == b.NCOLS &&
        a.NROWS == b.NROWS && a.NLAYS == b.NLAYS && a.NTHIK == b.NTHIK && a.GDTYP == b.GDTYP && a.VGTYP == b.VGTYP &&
        std::memcmp(&a.VGTOP, &b.VGTOP, sizeof(float)) == 0 &&
        std::memcmp(a.VGLVS.data(), b.VGLVS.data(), sizeof(float) * static_cast<std::size_t>(a.NLAYS + 1)) == 0 &&
        x.c.GDNAM.view() == y.c.GDNAM.view() && x.c.FDESC3D == y.c.FDESC3D;
    for (std::size_t v = 0; v < static_cast<std::size_t>(a.NVARS); ++v) {
        same = same && a.VTYPE[v] == b.VTYPE[v] && x.c.VNAME3D[v].view() == y.c.VNAME3D[v].view() &&
               x.c.UNITS[v].view() == y.c.UNITS[v].view() && x.c.VDESC[v].view() == y.c.VDESC[v].view();
    }
    return same;
}

TEST(BinaryRoundTrip, NetcdfToBinaryAndBackAgreesBitForBit) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {{"NC1", dir.file("one.nc")}, {"NC2", dir.file("two.nc")}}, [&] {
        name_binary(dir.file("mid.bin"), "MID");
        Description d{
            GRDDED3,
            4,
            3,
            3,
            1,
            10000,
            {{"R", ZUREAL, {}, "ppmV", "a real"}, {"D", ZUDBLE, {}, "m", "a double"}, {"I", ZUINT, {}, "1", "an int"}},
            D0,
            0};
        d.p_alp = 1.0 / 3.0;
        d.xcell = 12000.000000001;
        d.vgtop = 5000.25f;
        d.lines = {"round trip", "of every value"};
        d.apply();
        constexpr std::size_t values = 12 * 3;
        const std::size_t words = values * 4;  // one word for R and I, two for D
        require(open3("NC1", FSNEWFILE3, "TEST"));
        for (int step = 0; step < 2; ++step) {
            std::vector<uint32_t> rec(words);
            for (std::size_t i = 0; i < values; ++i) {
                const float r = 0.1f * static_cast<float>(i) + static_cast<float>(step);
                const double x = std::ldexp(1.0 / 7.0, static_cast<int>(i)) - step;
                const int32_t n = -static_cast<int32_t>(i * 1000003) + step;
                std::memcpy(&rec[i], &r, 4);
                std::memcpy(&rec[values + 2 * i], &x, 8);
                std::memcpy(&rec[3 * values + i], &n, 4);
            }
            require(write3("NC1", "ALL", D0, step * 10000, rec.data()));
        }
        require(close3("NC1"));
        copy_file("NC1", "MID", words);
        copy_file("MID", "NC2", words);

        const Described one = described("NC1"), mid = described("MID"), two = described("NC2");
        verify("binary description", same_description(one, mid));
        verify("netCDF description", same_description(one, two));
        bool same = true;
        for (int step = 0; step < 2; ++step) {
            std::vector<uint32_t> a(words), b(words), c(words);
            for (auto [name, buf] : {std::pair{"NC1", &a}, {"MID", &b}, {"NC2", &c}}) {
                require(open3(name, FSREADONLY3, "TEST"));
                require(read3(name, "ALL", ALLLAYERS3, D0, step * 10000, buf->data()));
                require(close3(name));
            }
            same = same && a == b && a == c;
        }
        verify("values", same);
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"binary description", "netCDF description", "values"});
}

// ---- Hostile headers ----

struct HostileCase {
    std::string label;
    std::size_t at;  // where the bytes go; npos: the file is cut to `cut` bytes instead
    std::string bytes;
    std::size_t cut;
    std::string reason;  // the line before the refusal ("" when the refusal is the only line)
    std::string refusal;
};

constexpr std::size_t CUT = std::string::npos;

const std::vector<HostileCase> HOSTILE = {
    {"NVARS 3000", 80, le_bytes(3000), 0, "     Invalid NVARS 3000:  0 to 2048 variables", ""},
    {"NVARS negative", 80, le_bytes(-1), 0, "     Invalid NVARS -1:  0 to 2048 variables", ""},
    {"NLAYS 101", 72, le_bytes(101), 0, "     Invalid NLAYS 101:  1 to 100 layers", ""},
    {"NLAYS 0", 72, le_bytes(0), 0, "     Invalid NLAYS 0:  1 to 100 layers", ""},
    {"NCOLS 0", 64, le_bytes(0), 0, "     Invalid dimensions for FTYPE 1:  NCOLS 0, NROWS 3, NTHIK 1", ""},
    {"NROWS negative", 68, le_bytes(-5), 0, "     Invalid dimensions for FTYPE 1:  NCOLS 4, NROWS -5, NTHIK 1", ""},
    {"layer beyond 32 bits", 64, le_bytes(INT32_MAX) + le_bytes(INT32_MAX), 0,
     "     Invalid dimensions for FTYPE 1:  NCOLS 2147483647, NROWS 2147483647, NTHIK 1", ""},
    {"boundary of no cells", 52, le_bytes(BNDARY3), 0, "", ""},  // NTHIK patched to 0 below
    {"INT size 8", 24, le_bytes(8), 0, "     Invalid value sizes:  INT 8, REAL 4, DOUBLE 8", ""},
    {"DOUBLE size 4", 32, le_bytes(4), 0, "     Invalid value sizes:  INT 4, REAL 4, DOUBLE 4", ""},
    {"GRNEST3", 52, le_bytes(GRNEST3), 0, "     CRTBIN3():  unsupported FTYPE 5", ""},
    {"data type 3", 1980, le_bytes(3), 0, "     Variable 0:  invalid type 3", ""},
    {"MXREC negative", 0, le_bytes(-1), 0, "     Invalid MXREC -1", ""},
    {"real without terminator", 96, std::string(28, '1'), 0, "     Invalid number text in the header field of P_ALP",
     ""},
    {"real that is no number", 96 + 28 * 7, std::string("twelve thousand") + std::string(13, '\0'), 0,
     "     Invalid number text in the header field of XCELL", ""},
    {"VGTOP that is no number", 348, "zzz" + std::string(13, '\0'), 0,
     "     Invalid number text in the header field of VGTOP", ""},
    {"level that is no number", 364 + 16, "1.0e0x" + std::string(10, '\0'), 0,
     "     Invalid number text in the header field of level 2", ""},
    {"header cut short", CUT, "", 100, "", "     OPNBIN3:  fread( HEADER ) failure"},
    {"names cut short", CUT, "", 19884 + 20, "", "     OPNBIN3:  fread( HEADER VNAME ) failure"},
    {"units cut short", CUT, "", 19884 + 40, "", "     OPNBIN3:  fread( HEADER UNITS ) failure"},
};

// A valid file with a few bytes changed is refused, and the refusal leaves no stream, no state and no
// slot behind.
TEST(BinaryHeader, HostileHeadersAreRefused) {
    TempDir dir;
    const std::string good = dir.file("good.bin");
    const auto made = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 4, 3, 2, 1, 10000, {{"O3"}, {"NO2"}}, D0, 0};
        d.apply();
        name_binary(good);
        require(open3("B", FSNEWFILE3, "TEST"));
        require(write3("B", "ALL", D0, 0, words_of(pattern(1, 2 * 24 * 4)).data()));
        require(close3("B"));
    });
    ASSERT_EQ(made.status, 0);
    const std::string bytes = bytes_of(good);
    for (std::size_t i = 0; i < HOSTILE.size(); ++i) {
        const HostileCase& c = HOSTILE[i];
        std::string b = c.at == CUT ? bytes.substr(0, c.cut) : bytes;
        if (c.at != CUT) b.replace(c.at, c.bytes.size(), c.bytes);
        if (c.label == "boundary of no cells") b.replace(76, 4, le_bytes(0));
        write_file(dir.file("h" + std::to_string(i) + ".bin"), b);
    }
    const auto run = run_logged(dir.path(), {}, [&] {
        const int fds = open_fd_count();
        for (std::size_t i = 0; i < HOSTILE.size(); ++i) {
            name_binary(dir.file("h" + std::to_string(i) + ".bin"), "H");
            mark_case(HOSTILE[i].label);
            const bool opened = open3("H", FSREADONLY3, "TEST");
            verify(HOSTILE[i].label, !opened && name2fid("H") == 0 && entry(1).LNAME == MISSNAME3 &&
                                         no_binary_state() && open_fd_count() == fds);
            if (opened) close3("H");
        }
    });
    ASSERT_EQ(run.status, 0);
    for (const HostileCase& c : HOSTILE) {
        const Lines& log = run.sections.at(c.label);
        Lines want;
        if (!c.reason.empty()) want.push_back(c.reason);
        want.push_back(c.refusal.empty() ? "     OPNBIN3:  invalid file specification" : c.refusal);
        if (c.label == "boundary of no cells")
            want.insert(want.begin(), "     Invalid dimensions for FTYPE 2:  NCOLS 4, NROWS 3, NTHIK 0");
        expect_in_order(log, want);
    }
    Lines labels;
    for (const HostileCase& c : HOSTILE) labels.push_back(c.label);
    expect_verified(run.log, labels);
}

// ---- Creation ----

// Descriptions that no native binary file can hold are refused before anything is created.
TEST(BinaryCreate, DescriptionsOutsideTheLayoutAreRefused) {
    struct Case {
        std::string label;
        Description d;
        Lines report;
    };
    const std::vector<Case> cases = {
        {"GRNEST3", {GRNEST3}, {"     CRTBIN3():  unsupported FTYPE 5"}},
        {"DCTNRY3", {DCTNRY3}, {"     CRTBIN3():  unsupported FTYPE 0"}},
        {"GRDATT3", {GRDATT3}, {"     CRTBIN3():  unsupported FTYPE 7"}},
        {"no layers", {GRDDED3, 10, 8, 0}, {"     Invalid NLAYS 0:  1 to 100 layers"}},
        {"no columns", {CUSTOM3, 0, 8, 1}, {"     Invalid dimensions for FTYPE -1:  NCOLS 0, NROWS 8, NTHIK 1"}},
        {"data type 3", {GRDDED3, 10, 8, 1, 1, 0, {{"A"}, {"B", 3}}}, {"     Variable 1:  invalid type 3"}},
    };
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [&] {
        const int fds = open_fd_count();
        for (const Case& c : cases) {
            c.d.apply();
            name_binary(dir.file("refused.bin"));
            mark_case(c.label);
            verify(c.label, !open3("B", FSNEWFILE3, "TEST") && name2fid("B") == 0 && no_binary_state() &&
                                open_fd_count() == fds && !std::filesystem::exists(dir.file("refused.bin")));
        }
        // Straight to the back-end, past the checks of crtfil3: a negative layer count or a boundary
        // thicker than its grid would put variables before the record's data.
        for (auto [label, d] : {std::pair{"negative layers", Description{GRDDED3, 4, 3, -1}},
                                std::pair{"negative perimeter", Description{BNDARY3, 4, 3, 1, -5}}}) {
            d.apply();
            mark_case(label);
            verify(label, !crtbin3(dir.file("refused.bin"), 1, "TEST") && !binary_state_held(1) &&
                              !std::filesystem::exists(dir.file("refused.bin")));
        }
    });
    ASSERT_EQ(run.status, 0);
    for (const Case& c : cases) {
        expect_in_order(run.sections.at(c.label), c.report + Lines{"     CRTBIN3:  invalid file specification"});
    }
    expect_in_order(run.sections.at("negative layers"),
                    {"     Invalid NLAYS -1:  1 to 100 layers", "     CRTBIN3:  invalid file specification"});
    expect_in_order(run.sections.at("negative perimeter"),
                    {"     Invalid dimensions for FTYPE 2:  NCOLS 4, NROWS 3, NTHIK -5",
                     "     CRTBIN3:  invalid file specification"});
    expect_verified(run.log, {"GRNEST3", "DCTNRY3", "GRDATT3", "no layers", "no columns", "data type 3",
                              "negative layers", "negative perimeter"});
}

// open3 with BIN: values: status 3 creates and then refuses the existing file; the path keeps its inner
// blanks; status 1 reads it back and refuses writes; status 4 opens a file that agrees with the
// description and refuses, closing it, one that does not.
TEST(BinaryOpen3, StatusesPathsAndReopening) {
    TempDir dir;
    const std::string spaced = dir.file("out put.bin");
    write_file(dir.file("out"), "unrelated");
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 2, 2, 1, 1, 10000, {{"V"}}, D0, 0};
        d.apply();
        require(setenvvar("B", "bin:" + spaced + "   "));
        const int fds = open_fd_count();
        mark_case("create");
        require(open3("B", FSNEWFILE3, "TEST"));
        require(write3("B", "V", D0, 0, words_of(pattern(1, 16)).data()));
        require(close3("B"));
        mark_case("exists");
        verify("exists", !open3("B", FSNEWFILE3, "TEST") && name2fid("B") == 0);
        mark_case("read-only");
        require(open3("B", FSREADONLY3, "TEST"));
        std::vector<uint32_t> got(8);
        verify("read back", read3("B", "V", ALLLAYERS3, D0, 0, got.data()) && bytes_in(got, 16) == pattern(1, 16));
        const int fid = name2fid("B");
        mark_case("write to read-only");
        verify("data write refused", !wrbvars(fid, 1, 1, got.data()));
        const int flags[2] = {D0, 0};
        verify("flag write refused", !wrbflag(fid, 1, 1, flags));
        require(close3("B"));
        mark_case("agreeing");
        verify("agreeing", open3("B", FSUNKNOWN3, "TEST") && close3("B"));
        mark_case("disagreeing");
        bdesc3.NCOLS = 3;
        verify("disagreeing",
               !open3("B", FSUNKNOWN3, "TEST") && name2fid("B") == 0 && no_binary_state() && open_fd_count() == fds);
        // Created exclusively: a file that is already at the path is left alone.
        d.apply();
        mark_case("exclusive");
        verify("exclusive", !crtbin3(dir.file("out"), 1, "TEST") && !binary_state_held(1));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"exists", "read back", "data write refused", "flag write refused", "agreeing",
                              "disagreeing", "exclusive"});
    EXPECT_TRUE(std::filesystem::exists(spaced));
    EXPECT_EQ(read_file(dir.file("out")), std::optional<std::string>("unrelated"));
    EXPECT_EQ(head(run.sections.at("exists"), 4), warning("OPEN3", "File already exists."));
    expect_in_order(run.sections.at("write to read-only"),
                    {"     WRBVARS:  fwrite( TIMESTEP ) failure", "     WRBFLAG:  fwrite( TIMESTEP HEADER ) failure"});
    expect_in_order(run.sections.at("disagreeing"), {"     Inconsistent file attribute NCOLS for file B"});
    for (const std::string& line : run.sections.at("disagreeing")) {
        EXPECT_EQ(line.find("netCDF"), std::string::npos) << line;
    }
    EXPECT_EQ(head(run.sections.at("exclusive"), 1), Lines{"     CRTBIN3:  fopen() failure"});
    EXPECT_EQ(head(run.sections.at("read-only"), 2),
              (Lines{"     OPNLOG3:  unrecognized file", "     verified read back"}));  // reading logs nothing
}

// ---- Flushing, synchronising and failures part-way ----

// The descriptor of the slot's stream replaced by another open file (read-only: writes fail, fsync
// works; the null device: writes work, fsync fails).
void replace_descriptor(int fid, const char* path, int flags) {
    const int fd = ::open(path, flags);
    require(fd >= 0 && ::dup2(fd, binary_descriptor(fid)) >= 0);
    ::close(fd);
}

TEST(BinaryFlush, SynchronisingPutsTheStreamsBytesOnDiskAndEitherFailureCounts) {
    TempDir dir;
    const std::string path = dir.file("sync.bin");
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 2, 2, 1, 1, 0, {{"V1"}, {"V2"}, {"V3"}}, D0, 0};
        d.apply();
        // Created volatile: the whole header, and the flags of the one record, are on disk at once.
        require(setenvvar("B", "BIN:" + path + " -v"));
        require(open3("B", FSNEWFILE3, "TEST"));
        verify("volatile header", bytes_of(path).size() == 19884u + 3 * 112u + 24u);
        require(setenvvar("C", "BIN:" + dir.file("c.bin")));
        require(open3("C", FSNEWFILE3, "TEST"));
        const int fid = name2fid("C");
        require(write3("C", "V1", 0, 0, words_of(pattern(1, 16)).data()));
        require(syncfid(fid));
        verify("MXREC on disk", le32(bytes_of(dir.file("c.bin")), 0) == 1);

        require(write3("C", "V2", 0, 0, words_of(pattern(2, 16)).data()));  // its flags wait in the stream
        replace_descriptor(fid, dir.file("c.bin").c_str(), O_RDONLY);
        mark_case("flush fails");
        verify("flush failure", !syncfid(fid));
        replace_descriptor(fid, "/dev/null", O_WRONLY);
        mark_case("fsync fails");
        verify("fsync failure", !syncfid(fid));
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"volatile header", "MXREC on disk", "flush failure", "fsync failure"});
    EXPECT_EQ(head(run.sections.at("flush fails"), 2),
              (Lines{"     FLUSHBIN3:  fflush() failure", "     Error flushing BINIO3 file \"C\""}));
    EXPECT_EQ(head(run.sections.at("fsync fails"), 2),
              (Lines{"     FLUSHBIN3:  fsync() failure", "     Error flushing BINIO3 file \"C\""}));
}

// A close whose stream cannot write its last bytes fails once: the stream and the slot are gone with it,
// so that the name is no longer open. A second close says so, open3 opens the file afresh, and shut3
// has nothing left to report.
TEST(BinaryClose, FailedCloseFreesTheSlot) {
    TempDir dir;
    const std::string path = dir.file("c.bin");
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 2, 2, 1, 1, 0, {{"V1"}, {"V2"}}, D0, 0};
        d.apply();
        const int fds = open_fd_count();
        name_binary(path, "C");
        require(open3("C", FSNEWFILE3, "TEST"));
        require(write3("C", "V1", 0, 0, words_of(pattern(1, 16)).data()) && syncfid(name2fid("C")));
        require(write3("C", "V2", 0, 0, words_of(pattern(2, 16)).data()));  // its bytes wait in the stream
        replace_descriptor(name2fid("C"), path.c_str(), O_RDONLY);
        mark_case("close fails");
        verify("close fails", !close3("C") && name2fid("C") == 0 && no_binary_state() && open_fd_count() == fds);
        mark_case("again");
        verify("again", !close3("C"));
        mark_case("reopened");
        std::vector<uint32_t> got(8);
        verify("reopened", open3("C", FSREADONLY3, "TEST") && read3("C", "V1", ALLLAYERS3, D0, 0, got.data()) &&
                               bytes_in(got, 16) == pattern(1, 16));
        mark_case("shut");
        verify("shut", shut3() && no_binary_state() && open_fd_count() == fds);
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"close fails", "again", "reopened", "shut"});
    EXPECT_EQ(head(run.sections.at("close fails"), 2),
              (Lines{"     CLOSEBIN3:  fclose() failure", "     Error closing BINFIL3 file \"C\""}));
    EXPECT_EQ(head(run.sections.at("again"), 1), Lines{"     File \"C\" not currently open"});
    EXPECT_EQ(with_prefix(run.sections.at("shut"), "     >>> WARNING"), Lines{});
}

// A creation that fails part-way (the file may not grow past a few bytes) closes its stream and leaves no
// state: the slot takes the next file as if nothing had happened.
TEST(BinaryCreate, FailurePartWayLeavesNothingOpen) {
    TempDir dir;
    const auto run = run_logged(dir.path(), {}, [&] {
        Description d{GRDDED3, 2, 2, 1, 1, 10000, {{"V"}}, D0, 0};
        d.apply();
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit small{10000, RLIM_INFINITY};
        require(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        const int fds = open_fd_count();
        name_binary(dir.file("big.bin"));
        mark_case("too big");
        verify("refused",
               !open3("B", FSNEWFILE3, "TEST") && name2fid("B") == 0 && no_binary_state() && open_fd_count() == fds);
        const rlimit any{RLIM_INFINITY, RLIM_INFINITY};
        require(::setrlimit(RLIMIT_FSIZE, &any) == 0);
        mark_case("next");
        name_binary(dir.file("next.bin"));
        verify("next", open3("B", FSNEWFILE3, "TEST") && write3("B", "V", D0, 0, words_of(pattern(1, 16)).data()) &&
                           close3("B") && no_binary_state() && open_fd_count() == fds);
    });
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"refused", "next"});
    expect_in_order(run.sections.at("too big"), {"     CRTBIN3:  fwrite( HEADER ) failure"});
}

}  // namespace
}  // namespace ganto
