// The check of classic netCDF headers before netCDF reads them: files that netCDF itself writes pass in
// all three versions; hostile headers (counts, lengths, types, dimension ids and offsets that do not fit
// the file or netCDF's limits) and truncated files are refused with a reason; files that are not classic
// pass unchecked.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/classic_header.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;
using Bytes = std::vector<unsigned char>;

const char* verdict_name(ClassicVerdict v) {
    switch (v) {
        case ClassicVerdict::not_classic:
            return "not_classic";
        case ClassicVerdict::valid:
            return "valid";
        case ClassicVerdict::refused:
            return "refused";
        case ClassicVerdict::need_more:
            return "need_more";
    }
    return "?";
}

Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes file_bytes(const std::string& path) {
    const auto text = read_file(path);
    if (!text) throw std::runtime_error("cannot read " + path);
    return bytes_of(*text);
}

ClassicCheck check_bytes(const Bytes& b) { return check_classic_bytes(b, static_cast<int64_t>(b.size())); }

// Writes the CDL text as a netCDF file of the kind (ncgen -k); throws when ncgen fails.
void ncgen(const std::string& cdl, const std::string& kind, const std::string& path) {
    write_file(path + ".cdl", cdl);
    const auto r = run_program({"/usr/bin/env", "ncgen", "-k", kind, "-o", path, path + ".cdl"}, {});
    if (r.status != 0) throw std::runtime_error("ncgen failed:\n" + r.out + "\n" + cdl);
}

// ---- A classic header built byte by byte ----

// Big-endian writer of the header's fields in the widths of one version.
struct Writer {
    int version;
    Bytes out;

    explicit Writer(int v) : version(v), out{'C', 'D', 'F', static_cast<unsigned char>(v)} {}
    Writer& be(uint64_t x, int n) {
        for (int k = n - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(x >> (8 * k)));
        return *this;
    }
    Writer& u32(uint64_t x) { return be(x, 4); }
    Writer& count(uint64_t x) { return be(x, version == 5 ? 8 : 4); }  // counts, lengths, ids, nelems, vsize
    Writer& offset(uint64_t x) { return be(x, version == 1 ? 4 : 8); }
    Writer& name(const std::string& s) {
        count(s.size());
        out.insert(out.end(), s.begin(), s.end());
        while (out.size() % 4 != 0) out.push_back(0);
        return *this;
    }
};

struct Att {
    std::string name;
    uint64_t type = NC_CHAR;
    std::string values = "x";             // written padded to 4
    std::optional<uint64_t> nelems = {};  // the count the header claims; default: the values' count
};

struct Var {
    std::string name;
    std::vector<uint64_t> dimids;
    uint64_t type = NC_FLOAT;
    std::vector<Att> atts = {};
    std::optional<uint64_t> vsize = {};  // default: what the shape and type give
    std::optional<uint64_t> begin = {};  // default: laid out the way netCDF lays it out
};

// A header as netCDF would write it, then changed by a case: by default a fixed variable a(x) and a
// record variable r(t, x), two records, the file as long as its data.
struct Spec {
    int version = 1;
    uint64_t numrecs = 2;                    // the records the file's length allows for
    std::optional<uint64_t> header_numrecs;  // the record count of the header, when it differs
    std::vector<std::pair<std::string, uint64_t>> dims = {{"t", 0}, {"x", 3}};
    std::vector<Att> gatts = {{"title", NC_CHAR, "hi"}};
    std::vector<Var> vars = {{"a", {1}}, {"r", {0, 1}}};
    int64_t length_change = 0;  // added to the length that the data need
};

// The external size of a type; 1 for codes that are not types, so that any header can be laid out.
uint64_t size_of(uint64_t type) {
    static constexpr uint64_t SIZES[] = {1, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
    return type < 12 ? SIZES[type] : 1;
}

// Sizes of the layout, saturated rather than wrapped: a hostile header may give any length.
uint64_t sat_add(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? UINT64_MAX : r;
}
uint64_t sat_mul(uint64_t a, uint64_t b) {
    uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

void write_atts(Writer& w, const std::vector<Att>& atts) {
    if (atts.empty()) {
        w.u32(0).count(0);
        return;
    }
    w.u32(0x0C).count(atts.size());
    for (const Att& a : atts) {
        w.name(a.name).u32(a.type).count(a.nelems.value_or(a.values.size() / size_of(a.type)));
        w.out.insert(w.out.end(), a.values.begin(), a.values.end());
        while (w.out.size() % 4 != 0) w.out.push_back(0);
    }
}

// The header's bytes and the file's length.
std::pair<Bytes, int64_t> build(const Spec& s) {
    struct Layout {
        bool record;
        uint64_t bytes, len;
    };
    std::vector<Layout> lay;
    for (const Var& v : s.vars) {
        Layout l{false, size_of(v.type), 0};
        for (std::size_t j = 0; j < v.dimids.size(); ++j) {
            const uint64_t n = v.dimids[j] < s.dims.size() ? s.dims[v.dimids[j]].second : 1;
            if (n == 0 && j == 0) l.record = true;
            if (n != 0) l.bytes = sat_mul(l.bytes, n);
        }
        l.len = sat_add(l.bytes, 3) / 4 * 4;
        lay.push_back(l);
    }
    auto header = [&](uint64_t base, std::vector<uint64_t>& begins) {
        Writer w(s.version);
        w.count(s.header_numrecs.value_or(s.numrecs));
        if (s.dims.empty()) {
            w.u32(0).count(0);
        } else {
            w.u32(0x0A).count(s.dims.size());
            for (const auto& [name, length] : s.dims) w.name(name).count(length);
        }
        write_atts(w, s.gatts);
        if (s.vars.empty()) {
            w.u32(0).count(0);
        } else {
            w.u32(0x0B).count(s.vars.size());
            begins.clear();
            uint64_t at = base;
            for (const bool record : {false, true}) {
                for (std::size_t k = 0; k < s.vars.size(); ++k) {
                    if (lay[k].record != record) continue;
                    begins.resize(s.vars.size());
                    begins[k] = at;
                    at = sat_add(at, lay[k].len);
                }
            }
            begins.resize(s.vars.size());
            for (std::size_t k = 0; k < s.vars.size(); ++k) {
                const Var& v = s.vars[k];
                w.name(v.name).count(v.dimids.size());
                for (uint64_t id : v.dimids) w.count(id);
                write_atts(w, v.atts);
                // As netCDF writes it: 2^32 - 1 in the 32-bit forms for a variable too large for them.
                const uint64_t vsize = s.version != 5 && lay[k].len > 4294967292u ? 0xFFFFFFFFu : lay[k].len;
                w.u32(v.type).count(v.vsize.value_or(vsize)).offset(v.begin.value_or(begins[k]));
            }
        }
        return w.out;
    };
    std::vector<uint64_t> begins;
    const uint64_t hsize = header(0, begins).size();
    Bytes out = header(hsize, begins);
    // The data the layout needs: the fixed variables, then numrecs records.
    uint64_t end = hsize, recsize = 0, nrec = 0;
    for (std::size_t k = 0; k < lay.size(); ++k) {
        if (lay[k].record) {
            recsize = sat_add(recsize, lay[k].len);
            ++nrec;
        } else {
            end = std::max(end, sat_add(begins[k], lay[k].len));
        }
    }
    if (nrec == 1) {
        for (std::size_t k = 0; k < lay.size(); ++k) {
            if (lay[k].record) recsize = lay[k].bytes;
        }
    }
    for (std::size_t k = 0; k < lay.size(); ++k) {
        if (lay[k].record) {
            end = std::max(end, sat_add(begins[k], sat_mul(s.numrecs, recsize)));
            break;
        }
    }
    end = std::min<uint64_t>(end, INT64_MAX / 2);
    return {out, static_cast<int64_t>(end) + s.length_change};
}

struct BuiltCase {
    const char* label;
    std::function<void(Spec&)> change;
    ClassicVerdict verdict;
    const char* reason;  // a part of the reason, when refused
};

// Each case changes the default header of every version; the defaults pass.
const BuiltCase BUILT_CASES[] = {
    {"defaults", [](Spec&) {}, ClassicVerdict::valid, ""},
    {"no records yet", [](Spec& s) { s.numrecs = 0; }, ClassicVerdict::valid, ""},
    {"longer file than its data", [](Spec& s) { s.length_change = 100; }, ClassicVerdict::valid, ""},
    // The last record of 12 bytes may be there in part, as in a file being written; the one before it not.
    {"last record in part", [](Spec& s) { s.length_change = -1; }, ClassicVerdict::valid, ""},
    {"only the start of the last record", [](Spec& s) { s.length_change = -12; }, ClassicVerdict::valid, ""},
    {"last record missing", [](Spec& s) { s.length_change = -13; }, ClassicVerdict::refused,
     "for 2 records, to the start of the last"},
    {"fixed data cut by one byte",
     [](Spec& s) {
         s.numrecs = 0;
         s.length_change = -1;
     },
     ClassicVerdict::refused, "its header needs"},
    {"more records than the file holds", [](Spec& s) { s.header_numrecs = 1000; }, ClassicVerdict::refused,
     "for 1000 records"},
    {"records beyond any file",
     [](Spec& s) {
         s.header_numrecs = s.version == 5 ? (uint64_t{1} << 62) : 0xFFFFFFFEu;
         s.dims[1].second = s.version == 5 ? (uint64_t{1} << 40) : 2147483640;
         s.vars.erase(s.vars.begin());
     },
     ClassicVerdict::refused, "records of"},
    {"streaming record count with a record dimension",
     [](Spec& s) { s.header_numrecs = s.version == 5 ? ~uint64_t{0} : 0xFFFFFFFFu; }, ClassicVerdict::refused,
     "streaming"},
    {"streaming record count without a record dimension",
     [](Spec& s) {
         s.header_numrecs = s.version == 5 ? ~uint64_t{0} : 0xFFFFFFFFu;
         s.dims.erase(s.dims.begin());
         s.vars = {{"a", {0}}};
     },
     ClassicVerdict::valid, ""},
    {"record dimension without record variables", [](Spec& s) { s.vars.pop_back(); }, ClassicVerdict::valid, ""},
    {"no variables", [](Spec& s) { s.vars.clear(); }, ClassicVerdict::valid, ""},
    {"a single byte record variable, records unpadded",
     [](Spec& s) {
         s.numrecs = 5;
         s.vars = {{"a", {1}}, {"b", {0, 1}, NC_BYTE}};
     },
     ClassicVerdict::valid, ""},
    {"unpadded vsize",
     [](Spec& s) {
         s.vars = {{"b", {1}, NC_BYTE, {}, uint64_t{3}}};
     },
     ClassicVerdict::valid, ""},
    {"vsize that disagrees with the shape", [](Spec& s) { s.vars[0].vsize = 0; }, ClassicVerdict::refused,
     "variable 1 (a) has vsize 0 where its shape and type give 12"},
    {"type 12 (string) of a variable",
     [](Spec& s) {
         s.vars[1].type = 12;
         s.vars[1].vsize = 0;
     },
     ClassicVerdict::refused, "variable 2 (r) has type 12, which is not a type of the CDF-"},
    {"type 0 of an attribute", [](Spec& s) { s.gatts[0].type = 0; }, ClassicVerdict::refused,
     "global attribute 1 (title) has type 0"},
    {"attribute values beyond the file",
     [](Spec& s) {
         s.vars[1].atts = {{"units", NC_CHAR, "m", uint64_t{1342177280}}};
     },
     ClassicVerdict::refused, "header claims 1342177280 values of 1 bytes for attribute 1 (units) of variable 2 (r)"},
    {"attribute value count that overflows",
     [](Spec& s) {
         s.gatts[0] = {"big", NC_DOUBLE, "", s.version == 5 ? ~uint64_t{0} >> 1 : 0xFFFFFFFFu};
     },
     ClassicVerdict::refused, "header claims"},
    {"dimension id beyond the dimensions", [](Spec& s) { s.vars[0].dimids = {7}; }, ClassicVerdict::refused,
     "variable 1 (a) has dimension id 7 in position 1; the file has 2 dimensions"},
    // Ids count from 0: the number of dimensions is the first id past the list.
    {"dimension id equal to the number of dimensions",
     [](Spec& s) {
         s.vars[1].dimids = {0, 2};
     },
     ClassicVerdict::refused, "variable 2 (r) has dimension id 2 in position 2; the file has 2 dimensions"},
    {"unlimited dimension in second place",
     [](Spec& s) {
         s.vars[1].dimids = {1, 0};
     },
     ClassicVerdict::refused, "variable 2 (r) has the unlimited dimension t in position 2"},
    {"two unlimited dimensions",
     [](Spec& s) {
         s.dims.push_back({"u", 0});
     },
     ClassicVerdict::refused, "dimension 3 (u) is a second unlimited dimension, after dimension 1 (t)"},
    {"dimension longer than the version allows",
     [](Spec& s) { s.dims[1].second = s.version == 5 ? ~uint64_t{0} : 0xFFFFFFFFu; }, ClassicVerdict::refused,
     "dimension 2 (x) has length"},
    {"more dimensions per variable than netCDF allows",
     [](Spec& s) { s.vars[0].dimids.assign(NC_MAX_VAR_DIMS + 1, 1); }, ClassicVerdict::refused,
     "variable 1 (a) has 1025 dimensions, more than the 1024 netCDF allows"},
    {"variable inside the header", [](Spec& s) { s.vars[0].begin = 8; }, ClassicVerdict::refused,
     "variable 1 (a) begins at byte 8, inside the header, which ends at byte"},
    {"record variable over the fixed data", [](Spec& s) { s.vars[0].begin = 4096; }, ClassicVerdict::refused,
     "variable 2 (r) begins at byte"},
    {"name longer than netCDF allows", [](Spec& s) { s.dims[1].first.assign(NC_MAX_NAME + 1, 'x'); },
     ClassicVerdict::refused, "dimension 2 has a name of 257 bytes, more than the 256 netCDF allows"},
    {"name bytes shown safely",
     [](Spec& s) {
         s.vars[0].name = std::string("a\x01\xff", 3);
         s.vars[0].begin = 0;
     },
     ClassicVerdict::refused, "variable 1 (a?\?) begins at byte 0"},
};

TEST(ClassicHeader, BuiltHeadersOfEveryVersion) {
    for (const int version : {1, 2, 5}) {
        for (const BuiltCase& c : BUILT_CASES) {
            SCOPED_TRACE(std::string(c.label) + ", CDF-" + std::to_string(version));
            Spec s;
            s.version = version;
            c.change(s);
            const auto [head, length] = build(s);
            const ClassicCheck r = check_classic_bytes(head, length);
            EXPECT_STREQ(verdict_name(r.verdict), verdict_name(c.verdict)) << r.reason;
            if (c.verdict == ClassicVerdict::refused) {
                EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
            } else {
                EXPECT_EQ(r.reason, "");
            }
        }
    }
}

// ---- Hostile headers byte by byte: the three found by the fuzzer and their kin ----

struct RawCase {
    const char* label;
    std::function<Bytes()> make;
    const char* reason;
};

const RawCase RAW_CASES[] = {
    // 13 bytes whose dimension count would be read past the end as 0x0A000000 dimensions.
    {"thirteen bytes", [] { return Bytes{'C', 'D', 'F', 1, 0, 0, 0, 0x0A, 0, 0, 0, 0x0A, 0x0A}; },
     "file is 13 bytes long and ends inside its header: the list of dimensions at byte 12 needs 4 more"},
    // Dimension names of zero bytes, the last one of length 2^64 - 1 (negative as a signed size).
    {"negative name length",
     [] {
         Writer w(5);
         w.count(0).u32(0x0A).count(2).name(std::string(5, '\0')).count(3).count(~uint64_t{0});
         return w.out;
     },
     "dimension 2 has a name of 18446744073709551615 bytes"},
    {"many dimensions in few bytes",
     [] {
         Writer w(2);
         w.count(0).u32(0x0A).count(1000).name("x").count(1);
         return w.out;
     },
     "header lists 1000 dimensions at byte 8, which need at least 8000 bytes; the file has 12 left"},
    {"more dimensions than netCDF allows",
     [] {
         Writer w(1);
         w.count(0).u32(0x0A).count(167772160);
         return w.out;
     },
     "header lists 167772160 dimensions, more than the 1024 netCDF allows"},
    {"more variables than netCDF allows",
     [] {
         Writer w(1);
         w.count(0).u32(0).count(0).u32(0).count(0).u32(0x0B).count(NC_MAX_VARS + 1);
         return w.out;
     },
     "header lists 8193 variables, more than the 8192 netCDF allows"},
    {"wrong tag for a list",
     [] {
         Writer w(1);
         w.count(0).u32(0x0B).count(1).name("x").count(1);
         return w.out;
     },
     "header has tag 11 at byte 8 where the list of dimensions (tag 10) or an empty list belongs"},
    {"unknown tag on an empty list",
     [] {
         Writer w(1);
         w.count(0).u32(0).count(0).u32(7).count(0).u32(0).count(0);
         return w.out;
     },
     "header has tag 7 at byte 16"},
    {"unknown version", [] { return Bytes{'C', 'D', 'F', 3, 0, 0, 0, 0}; },
     "file begins \"CDF\" with version byte 3; netCDF knows 1, 2 and 5"},
    {"header cut inside a name",
     [] {
         Writer w(1);
         w.count(0).u32(0x0A).count(1).count(9);
         w.out.insert(w.out.end(), {'T', 'S', 'T', 'E'});
         return w.out;
     },
     "file is 24 bytes long and ends inside its header: dimension 1 at byte 20 needs 12 more"},
};

TEST(ClassicHeader, HostileBytesAreRefused) {
    for (const RawCase& c : RAW_CASES) {
        SCOPED_TRACE(c.label);
        const Bytes b = c.make();
        const ClassicCheck r = check_bytes(b);
        EXPECT_STREQ(verdict_name(r.verdict), "refused");
        EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
        EXPECT_FALSE(r.ok());
    }
}

// The 32-bit forms store 2^32 - 1 as the vsize of a variable too large for it, which may only be the last
// of its kind; CDF-5 stores its real size. The file's length is only claimed: the header is all there is.
TEST(ClassicHeader, VariablesTooLargeForTheirVsize) {
    Spec s;
    s.version = 2;
    s.numrecs = 0;
    s.dims = {{"t", 0}, {"x", 65536}, {"y", 65537}};
    s.vars = {{"a", {1}}, {"huge", {1, 2}, NC_BYTE, {}, uint64_t{0xFFFFFFFFu}}};
    auto [head, length] = build(s);
    EXPECT_EQ(check_classic_bytes(head, length).verdict, ClassicVerdict::valid);
    EXPECT_NE(check_classic_bytes(head, length - 1).reason.find("for variable 2 (huge)"), std::string::npos);

    s.vars.push_back({"after", {1}});
    std::tie(head, length) = build(s);
    EXPECT_NE(check_classic_bytes(head, length)
                  .reason.find("variable 2 (huge) needs 4295032832 bytes, more than the CDF-2 format allows for a "
                               "variable that is not the last"),
              std::string::npos);

    s.version = 5;
    s.vars = {{"a", {1}}, {"huge", {1, 2}, NC_BYTE}, {"after", {1}}};
    std::tie(head, length) = build(s);
    EXPECT_EQ(check_classic_bytes(head, length).verdict, ClassicVerdict::valid);
}

// ---- Files that netCDF writes ----

struct CdlCase {
    const char* label;
    const char* cdl;
    bool cdf5_only;
    bool ends_with_its_data = true;  // false: netCDF writes more than the header needs
};

const CdlCase CDL_CASES[] = {
    {"fixed and record variables, several records",
     "netcdf t { dimensions: TSTEP = UNLIMITED ; x = 3 ; y = 2 ;\n"
     "variables: int a(y) ; byte b(x) ; float r(TSTEP, y, x) ; r:units = \"m\" ; short s(TSTEP, x) ; double sc ;\n"
     ":title = \"hi\" ;\n"
     "data: a = 1, 2 ; b = 1, 2, 3 ; r = 1,2,3,4,5,6, 7,8,9,10,11,12, 1,2,3,4,5,6 ; s = 1,2,3, 4,5,6, 7,8,9 ; sc = 3 ; "
     "}\n",
     false},
    {"record variables, no records",
     "netcdf t { dimensions: TSTEP = UNLIMITED ; x = 3 ; variables: float r(TSTEP, x) ; int i(TSTEP) ; }\n", false},
    {"only fixed variables",
     "netcdf t { dimensions: x = 3 ; variables: byte b(x) ; float a(x) ; data: b = 1, 2, 3 ; a = 1, 2, 3 ; }\n", false},
    {"no variables", "netcdf t { dimensions: x = 3 ; :title = \"dims and attributes only\" ; }\n", false},
    {"empty (a 32-byte header in a file of 4096 bytes)", "netcdf t { }\n", false, false},
    {"record dimension, no record variables",
     "netcdf t { dimensions: TSTEP = UNLIMITED ; x = 2 ; variables: int a(x) ; data: a = 1, 2 ; }\n", false},
    {"a single byte record variable",
     "netcdf t { dimensions: TSTEP = UNLIMITED ; x = 3 ; variables: byte b(TSTEP, x) ;\n"
     "data: b = 1, 2, 3, 4, 5, 6, 7, 8, 9 ; }\n",
     false},
    {"the types of CDF-5",
     "netcdf t { dimensions: TSTEP = UNLIMITED ; x = 3 ;\n"
     "variables: ubyte u(x) ; ushort us(x) ; uint ui(x) ; int64 i8(TSTEP, x) ; uint64 u8(TSTEP) ; u8:att = 1UL, 2UL ;\n"
     "data: u = 1, 2, 3 ; us = 1, 2, 3 ; ui = 1, 2, 3 ; i8 = 1, 2, 3, 4, 5, 6 ; u8 = 1, 2 ; }\n",
     true},
};

// Where the last record of the file begins; -1 when it has none.
int64_t last_record_start(const Bytes& all, const ClassicLayout& layout) {
    const std::size_t width = layout.version == 5 ? 8 : 4;
    uint64_t numrecs = 0;
    for (std::size_t k = 0; k < width; ++k) numrecs = (numrecs << 8) | all[4 + k];
    int64_t first = INT64_MAX;
    for (const ClassicVariable& v : layout.variables) {
        if (v.record) first = std::min(first, v.begin);
    }
    if (numrecs == 0 || first == INT64_MAX) return -1;
    return first + static_cast<int64_t>(numrecs - 1) * layout.record_size;
}

// A file that passes: read from its path and from its bytes alike, and from every prefix of its bytes
// the check either asks for more or (once the header is all there) passes; cut by one byte (when the
// file ends with its data) it is refused unless it ends in its last record, which may be there in part;
// cut before the start of its last record, or inside its header, it is refused.
void expect_passes_and_cut_refused(const std::string& path, bool ends_with_its_data = true) {
    const ClassicCheck r = check_classic_header(path);
    EXPECT_EQ(r.verdict, ClassicVerdict::valid) << r.reason;
    const Bytes all = file_bytes(path);
    const auto length = static_cast<int64_t>(all.size());
    bool passed = false;
    for (std::size_t k = 0; k <= all.size(); ++k) {
        const ClassicCheck p = check_classic_bytes(std::span(all).first(k), length);
        if (passed) {
            ASSERT_EQ(p.verdict, ClassicVerdict::valid) << "prefix of " << k << " bytes";
        } else if (p.verdict == ClassicVerdict::need_more) {
            ASSERT_GT(p.needed, static_cast<int64_t>(k));
            ASSERT_LE(p.needed, length);
        } else {
            ASSERT_EQ(p.verdict, ClassicVerdict::valid) << "prefix of " << k << " bytes: " << p.reason;
            passed = true;
        }
    }
    const int64_t last = last_record_start(all, r.layout);
    const ClassicCheck cut = check_classic_bytes(std::span(all).first(all.size() - 1), length - 1);
    if (ends_with_its_data && last < 0) {
        EXPECT_EQ(cut.verdict, ClassicVerdict::refused);
        EXPECT_NE(cut.reason.find("file is " + std::to_string(length - 1) + " bytes long"), std::string::npos)
            << cut.reason;
    } else {
        EXPECT_EQ(cut.verdict, ClassicVerdict::valid) << cut.reason;
    }
    if (last > 0) {
        const ClassicCheck before_last =
            check_classic_bytes(std::span(all).first(static_cast<std::size_t>(last - 1)), last - 1);
        EXPECT_EQ(before_last.verdict, ClassicVerdict::refused);
        EXPECT_NE(before_last.reason.find("records, to the start of the last"), std::string::npos)
            << before_last.reason;
    }
    const ClassicCheck in_header = check_classic_bytes(std::span(all).first(20), 20);
    EXPECT_EQ(in_header.verdict, ClassicVerdict::refused);
}

TEST(ClassicHeader, FilesWrittenByNcgenPass) {
    TempDir dir;
    for (const char* kind : {"classic", "64-bit-offset", "cdf5"}) {
        for (const CdlCase& c : CDL_CASES) {
            if (c.cdf5_only && std::string(kind) != "cdf5") continue;
            SCOPED_TRACE(std::string(c.label) + ", " + kind);
            const std::string path = dir.file(std::string(kind) + ".nc");
            ncgen(c.cdl, kind, path);
            expect_passes_and_cut_refused(path, c.ends_with_its_data);
        }
    }
}

// A 64-bit-offset file made through the netCDF interface with free space after its header and aligned
// variables, and one whose last variable is too large for its 32-bit vsize (a sparse file of 4 GiB).
TEST(ClassicHeader, FilesWrittenThroughNetcdfPass) {
    TempDir dir;
    const std::string padded = dir.file("padded.nc");
    int ncid = -1, t = -1, x = -1, a = -1, r = -1;
    ASSERT_EQ(nc_create(padded.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &ncid), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "TSTEP", NC_UNLIMITED, &t), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "x", 5, &x), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "a", NC_SHORT, 1, &x, &a), NC_NOERR);
    const int rdims[] = {t, x};
    ASSERT_EQ(nc_def_var(ncid, "r", NC_DOUBLE, 2, rdims, &r), NC_NOERR);
    ASSERT_EQ(nc__enddef(ncid, 1000, 512, 0, 512), NC_NOERR);
    const double rec[5] = {1, 2, 3, 4, 5};
    const std::size_t start[] = {2, 0}, count[] = {1, 5};
    ASSERT_EQ(nc_put_vara_double(ncid, r, start, count, rec), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
    expect_passes_and_cut_refused(padded);

    const std::string huge = dir.file("huge.nc");
    int dims[2] = {-1, -1}, v = -1, old = 0;
    ASSERT_EQ(nc_create(huge.c_str(), NC_CLOBBER | NC_64BIT_OFFSET, &ncid), NC_NOERR);
    ASSERT_EQ(nc_set_fill(ncid, NC_NOFILL, &old), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "a", 65536, &dims[0]), NC_NOERR);
    ASSERT_EQ(nc_def_dim(ncid, "b", 65537, &dims[1]), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "small", NC_INT, 1, dims, &v), NC_NOERR);
    ASSERT_EQ(nc_def_var(ncid, "huge", NC_BYTE, 2, dims, &v), NC_NOERR);
    ASSERT_EQ(nc_close(ncid), NC_NOERR);
    const ClassicCheck c = check_classic_header(huge);
    EXPECT_EQ(c.verdict, ClassicVerdict::valid) << c.reason;
    std::filesystem::resize_file(huge, std::filesystem::file_size(huge) - 1);
    EXPECT_NE(check_classic_header(huge).reason.find("for variable 2 (huge)"), std::string::npos);
}

// ---- Files that are not classic, and the files found hostile ----

TEST(ClassicHeader, FilesThatAreNotClassicPassUnchecked) {
    TempDir dir;
    const std::string hdf5 = dir.file("hdf5.nc");
    ncgen("netcdf t { dimensions: x = 2 ; variables: int a(x) ; data: a = 1, 2 ; }\n", "nc4", hdf5);
    const std::string signature = dir.file("signature.nc");
    write_file(signature, std::string("\x89HDF\r\n\x1a\n", 8) + std::string(100, '\xff'));
    const std::string late_signature = dir.file("late.nc");
    write_file(late_signature, std::string(512, '\0') + std::string("\x89HDF\r\n\x1a\n", 8));
    const std::string text = dir.file("text.nc");
    write_file(text, "just some text\n");
    const std::string shorter = dir.file("cdf.nc");
    write_file(shorter, "CDF");
    for (const std::string& path :
         {hdf5, signature, late_signature, text, shorter, dir.file("missing.nc"), dir.path()}) {
        SCOPED_TRACE(path);
        const ClassicCheck r = check_classic_header(path);
        EXPECT_EQ(r.verdict, ClassicVerdict::not_classic) << r.reason;
        EXPECT_TRUE(r.ok());
    }
}

TEST(ClassicHeader, HostileFilesOnDiskAreRefusedUnchanged) {
    const std::filesystem::path dir = std::filesystem::path(GANTO_SOURCE_DIR) / ".." / "shared" / "hostile-netcdf";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no " << dir;
    int seen = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        SCOPED_TRACE(entry.path().string());
        const Bytes before = file_bytes(entry.path());
        const ClassicCheck r = check_classic_header(entry.path());
        EXPECT_EQ(r.verdict, ClassicVerdict::refused);
        EXPECT_FALSE(r.reason.empty());
        EXPECT_EQ(check_bytes(before).reason, r.reason);
        EXPECT_EQ(file_bytes(entry.path()), before);
        ++seen;
    }
    EXPECT_GT(seen, 0);
}

}  // namespace
}  // namespace ganto
