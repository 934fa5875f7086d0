// The model-run record as global attributes: written into an open netCDF file and read back, the entries
// by slot and by logical name with their refusals, reads that must stay within the record's fields, and a
// write that fails half-way. Each scenario runs in a child process of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netcdf.h>
#include <stdlib.h>

#include <array>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/runrecord.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace {
// While it names an attribute, writing that float attribute fails as a full disk would make it fail.
std::string failing_float_attribute;
}  // namespace

// Stands in for netCDF's own in this test program, so that a failure can be made where netCDF gives no
// way to cause one; every other call goes through to netCDF.
extern "C" int nc_put_att_float(int ncid, int varid, const char* name, nc_type xtype, size_t len, const float* op) {
    if (!failing_float_attribute.empty() && failing_float_attribute == name) return NC_ENOMEM;
    using Put = int (*)(int, int, const char*, nc_type, size_t, const float*);
    static const Put real = reinterpret_cast<Put>(dlsym(RTLD_NEXT, "nc_put_att_float"));
    return real(ncid, varid, name, xtype, len, op);
}

namespace ganto {
namespace {

using namespace testkit;

// Child side: creates a netCDF file from a gridded description under the logical name; its slot.
int create_file(const std::string& lname, const std::string& path) {
    Description{}.apply();
    require(setenvvar(lname, path));
    require(open3(lname, FSNEWFILE3, "PLOVTEST"));
    return name2fid(lname);
}

// A record whose every field holds a value of its own: texts with inner and trailing blanks, numbers
// that differ from field to field.
PlovRecord distinct_record() {
    PlovRecord rec;
    plov_initial_values(rec);
    int n = 0;
    for (const PlovField& f : plov_fields()) {
        ++n;
        switch (f.kind) {
            case PlovKind::text: put_text(f.text_in(rec), std::string(f.name).substr(0, f.width - 1) + " x"); break;
            case PlovKind::real: f.real_in(rec) = 0.1f * static_cast<float>(n); break;
            case PlovKind::integer: f.int_in(rec) = 1000 + n; break;
            case PlovKind::flag: f.int_in(rec) = n % 3 == 0 ? MISSINT3 : n % 2; break;
            case PlovKind::version: break;
        }
    }
    return rec;
}

// The fields that differ between two records, compared byte for byte.
std::string differing_fields(const PlovRecord& a, const PlovRecord& b) {
    std::string names;
    for (const PlovField& f : plov_fields()) {
        bool same = true;
        switch (f.kind) {
            case PlovKind::text: same = f.text_in(a) == f.text_in(b); break;
            case PlovKind::real:
                same = std::bit_cast<uint32_t>(f.real_in(a)) == std::bit_cast<uint32_t>(f.real_in(b));
                break;
            default: same = f.int_in(a) == f.int_in(b); break;
        }
        if (!same) names += std::string(f.name) + " ";
    }
    return names;
}

std::string yes(bool b) { return b ? "true" : "false"; }

class PlovAttributes : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* v : {"GANTO_CFMETA", "GANTO_PLOVMETA", "GANTO_VORNEMETA", "GANTO_TEXTMETA"}) ::unsetenv(v);
    }
    TempDir dir;
};

TEST_F(PlovAttributes, RecordWrittenComesBackFieldForField) {
    const std::string path = dir.file("a.nc");
    const LoggedRun run = run_logged(dir.path(), {}, [&] {
        create_file("PLOVA", path);
        const PlovRecord rec = distinct_record();
        mark_case("write");
        report_fact("set", yes(setplovt("PLOVA", rec)));
        report_fact("isplov", yes(isplov("PLOVA")));
        PlovRecord back;  // zero bytes: every field must be filled from the file
        report_fact("get", yes(getplovt("PLOVA", back)));
        report_fact("plovmeta", metadata_switches_state().plovmeta ? "on" : "off");
        report_fact("differ", differing_fields(rec, back));
        mark_case("end");
        require(shut3());
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(
        run.facts, {{"set", "true"}, {"isplov", "true"}, {"get", "true"}, {"plovmeta", "off"}, {"differ", ""}}));
    EXPECT_EQ(run.sections.at("write"), Lines{});
    // Texts are stored without their trailing blanks, with no terminating character.
    const auto project = run_program({"/usr/bin/env", "ncdump", "-h", path}, {});
    EXPECT_NE(project.out.find("\t\t:PROJECT = \"PROJECT x\" ;\n"), std::string::npos) << project.out;
}

// One call of an entry: its answer and what it logs.
struct EntryCase {
    std::string label;
    std::function<bool()> call;
    Lines log;
};

Lines warning(const std::string& tag, const std::string& text) {
    return {"", "     >>--->> WARNING in subroutine MODATTS3/" + tag, "     " + text, ""};
}

TEST_F(PlovAttributes, EntriesRefuseWhatTheyCannotServe) {
    const std::string path = dir.file("a.nc"), ro = dir.file("ro.nc");
    std::vector<EntryCase> cases;
    PlovRecord rec = distinct_record();
    auto fid_of = [](const char* lname) { return name2fid(lname); };
    cases.push_back({"setplov1_off", [&] { return setplov1(fid_of("PLOVA")); },
                     warning("SETPLOV1", "Error:  PLOV metadata not active")});
    cases.push_back(
        {"setplovc_off", [&] { return setplovc("PLOVA"); }, warning("SETPLOV", "Error:  PLOV metadata not active")});
    cases.push_back({"untouched", [&] { return isplov("PLOVA"); }, {}});
    cases.push_back({"setplovt_not_open", [&] { return setplovt("NOPE  ", rec); },
                     warning("SETPLOVT", "File \"NOPE\" not yet open")});
    cases.push_back(
        {"getplovt_not_open", [&] { return getplovt("NOPE", rec); }, warning("GETPLOV", "File \"NOPE\" not yet open")});
    cases.push_back(
        {"isplov_not_open", [&] { return isplov("NOPE"); }, warning("ISPLOV", "File \"NOPE\" not yet open")});
    cases.push_back(
        {"setplovt_in_memory", [&] { return setplovt("MEM", rec); }, warning("SETPLOVT", "File \"MEM\" not netCDF")});
    cases.push_back(
        {"getplovf_in_memory", [&] { return getplovf("MEM"); }, warning("GETPLOV", "File \"MEM\" not netCDF")});
    cases.push_back({"setplov2_in_memory",
                     [&] { return setplov2(fid_of("MEM"), rec); },
                     {"     Operation not supported:  file  \"MEM\" not [P]netCDF"}});
    cases.push_back({"getplov1_in_memory",
                     [&] { return getplov1(fid_of("MEM"), rec); },
                     {"     Operation not supported:  file  \"MEM\" not [P]netCDF"}});
    cases.push_back({"read_only",
                     [&] { return setplov2(fid_of("PLOVR"), rec); },
                     {"     Error putting file \"PLOVR\" into define mode."}});
    cases.push_back({"parallel_set",
                     [&] {
                         entry(fid_of("PLOVA")).FTYPE = MPIGRID3;
                         const bool ok = setplovt("PLOVA", rec);
                         entry(fid_of("PLOVA")).FTYPE = GRDDED3;
                         return ok;
                     },
                     warning("PN_SETPLOV", "Error:  PnetCDF Mode not active.")});
    cases.push_back({"parallel_get",
                     [&] {
                         entry(fid_of("PLOVA")).FTYPE = MPIGRID3;
                         const bool ok = getplovt("PLOVA", rec);
                         entry(fid_of("PLOVA")).FTYPE = GRDDED3;
                         return ok;
                     },
                     warning("PN_GETPLOV", "Error:  PnetCDF Mode not active.")});

    const LoggedRun run = run_logged(dir.path(), {{"MEM", "BUFFERED"}}, [&] {
        create_file("PLOVA", path);
        create_file("PLOVR", ro);
        require(close3("PLOVR") && open3("PLOVR", FSREADONLY3, "PLOVTEST"));
        Description{}.apply();
        require(open3("MEM", FSNEWFILE3, "PLOVTEST"));
        metadata_switches_state().plovmeta = false;
        for (const EntryCase& c : cases) {
            if (c.label == "setplovt_not_open") metadata_switches_state().plovmeta = true;
            mark_case(c.label);
            report_fact(c.label, yes(c.call()));
        }
        mark_case("end");
    });
    ASSERT_EQ(run.status, 0);
    for (const EntryCase& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(run.facts.at(c.label), "false");
        EXPECT_EQ(run.sections.at(c.label), c.log);
    }
}

// A file without the record: every attribute is missing. Texts come back blank, numbers as they were.
TEST_F(PlovAttributes, FileWithoutTheRecordReportsEveryAttribute) {
    const LoggedRun run = run_logged(dir.path(), {}, [&] {
        const int fid = create_file("PLOVA", dir.file("a.nc"));
        PlovRecord rec = distinct_record();
        metadata_switches_state().plovmeta = true;
        mark_case("get");
        report_fact("get", yes(getplov1(fid, rec)));
        mark_case("end");
        report_fact("plovmeta", metadata_switches_state().plovmeta ? "on" : "off");
        report_fact("PROJECT", bracketed(rec.PROJECT.view()));
        report_fact("NPROCS", std::to_string(rec.NPROCS));
        report_fact("VERSION3", std::to_string(rec.VERSION3));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"get", "false"},
                                        {"plovmeta", "on"},
                                        {"PROJECT", bracketed(std::string(32, ' '))},
                                        {"NPROCS", std::to_string(distinct_record().NPROCS)},
                                        {"VERSION3", "1"}}));
    const Lines& log = run.sections.at("get");
    ASSERT_EQ(log.size(), 74u);
    EXPECT_EQ(log.front(), "     Error getting attribute \"VERSION3\" from \"PLOVA\"");
    EXPECT_EQ(log[14], "     Error getting attribute \"SYNC_TOP\" from \"PLOVA\"");
    EXPECT_EQ(log.back(), "     Error getting attribute \"PT3DFRAC\" from \"PLOVA\"");
}

// Attributes written by another program may be longer than their fields or hold several values: a read
// keeps within each field.
TEST_F(PlovAttributes, ReadsStayWithinTheFields) {
    const std::string path = dir.file("other.nc");
    Fixture fx;
    fx.set(":WBDUST_VELK", cdl_text("ABCDEFGHIJKL"))
        .set(":CSQYDATA", cdl_text(std::string(600, 'q')))
        .set(":PLOVAPPL", cdl_text("app"))
        .set(":SYNC_TOP", "0.25")
        .set(":NPROCS", "1, 2, 3")
        .set(":PT3DFRAC", "1, 0, 1, 0");
    fx.write(path);
    const LoggedRun run = run_logged(dir.path(), {{"OTHER", path}}, [] {
        require(open3("OTHER", FSREADONLY3, "PLOVTEST"));
        // The record is followed by a guard that a read past its last field would change.
        struct Guarded {
            PlovRecord rec;
            std::array<int32_t, 4> guard;
        };
        auto g = std::make_unique<Guarded>();
        g->rec.NPROCS = 7;
        g->rec.MAXSYNC = 8;
        g->rec.MINSYNC = 9;
        g->rec.PT3DFRAC = 5;
        g->guard = {11, 12, 13, 14};
        mark_case("get");
        report_fact("get", yes(getplovt("OTHER", g->rec)));
        mark_case("end");
        report_fact("WBDUST_VELK", std::string(g->rec.WBDUST_VELK.view()));
        report_fact("CSQYDATA", std::string(g->rec.CSQYDATA.view()));
        report_fact("PLOVAPPL", std::string(g->rec.PLOVAPPL.trimmed()));
        report_fact("SYNC_TOP", num(g->rec.SYNC_TOP));
        report_fact("NPROCS", std::to_string(g->rec.NPROCS) + " " + std::to_string(g->rec.MAXSYNC) + " " +
                                  std::to_string(g->rec.MINSYNC));
        report_fact("PT3DFRAC", std::to_string(g->rec.PT3DFRAC));
        report_fact("guard", std::to_string(g->guard[0]) + " " + std::to_string(g->guard[1]) + " " +
                                 std::to_string(g->guard[2]) + " " + std::to_string(g->guard[3]));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"get", "false"},
                                        {"WBDUST_VELK", "ABCDEFGH"},
                                        {"CSQYDATA", std::string(512, 'q')},
                                        {"PLOVAPPL", "app"},
                                        {"SYNC_TOP", "0.25"},
                                        {"NPROCS", "7 8 9"},
                                        {"PT3DFRAC", "5"},
                                        {"guard", "11 12 13 14"}}));
    const Lines& log = run.sections.at("get");
    EXPECT_TRUE(has_line(log, "     Error getting attribute \"NPROCS\" from \"OTHER\""));
    EXPECT_TRUE(has_line(log, "     Error getting attribute \"PT3DFRAC\" from \"OTHER\""));
    EXPECT_FALSE(has_line(log, "     Error getting attribute \"WBDUST_VELK\" from \"OTHER\""));
    EXPECT_FALSE(has_line(log, "     Error getting attribute \"SYNC_TOP\" from \"OTHER\""));
}

// An attribute that cannot be written: every other one is still tried, and the file is back in data mode,
// so that its records can still be written.
TEST_F(PlovAttributes, FailedAttributeLeavesTheFileInDataMode) {
    const LoggedRun run = run_logged(dir.path(), {}, [&] {
        const int fid = create_file("PLOVA", dir.file("a.nc"));
        failing_float_attribute = "SYNC_TOP";
        mark_case("set");
        report_fact("set", yes(setplov2(fid, distinct_record())));
        mark_case("end");
        failing_float_attribute.clear();
        std::vector<float> layer(10 * 8 * 3, 1.5f);
        report_fact("write3", yes(write3("PLOVA", "O3", 2020001, 0, layer.data())));
        report_fact("isplov", yes(isplov("PLOVA")));
        report_fact("enddef", std::to_string(nc_enddef(entry(fid).NCID)));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(
        run.facts,
        {{"set", "false"}, {"enddef", std::to_string(NC_ENOTINDEFINE)}, {"isplov", "true"}, {"write3", "true"}}));
    EXPECT_EQ(run.sections.at("set"),
              (Lines{"     Error putting attribute \"SYNC_TOP\" to \"PLOVA\" STATUS=" + std::string(7, ' ') + "-61",
                     "     Errors putting PLOV metadata to file \"PLOVA\""}));
}

// Through creation, the same failure fails the creation, and the slot is free again.
TEST_F(PlovAttributes, FailedAttributeFailsTheCreation) {
    const LoggedRun run = run_logged(dir.path(), {{"GANTO_PLOVMETA", "ENV"}}, [&] {
        failing_float_attribute = "SYNC_TOP";
        Description{}.apply();
        require(setenvvar("PLOVA", dir.file("a.nc")));
        mark_case("create");
        report_fact("open3", yes(open3("PLOVA", FSNEWFILE3, "PLOVTEST")));
        mark_case("end");
        report_fact("fid", std::to_string(name2fid("PLOVA")));
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"open3", "false"}, {"fid", "0"}}));
    expect_in_order(run.sections.at("create"),
                    {"     Errors putting PLOV metadata to file \"PLOVA\"", "     Error with PLOV metadata"});
}

// The record of a created file: its VERSION3 and PROJECT attributes, "absent" without them.
std::string created_record(const std::string& path) {
    int ncid = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return "no file";
    int version = 0;
    std::array<char, 33> project{};
    std::size_t len = 0;
    std::string s = "absent";
    if (nc_get_att_int(ncid, NC_GLOBAL, "VERSION3", &version) == NC_NOERR &&
        nc_inq_attlen(ncid, NC_GLOBAL, "PROJECT", &len) == NC_NOERR && len < project.size() &&
        nc_get_att_text(ncid, NC_GLOBAL, "PROJECT", project.data()) == NC_NOERR) {
        s = std::to_string(version) + " " + std::string(project.data(), len);
    }
    nc_close(ncid);
    return s;
}

// Reading a record into the caller's own record, from a file or from the environment, leaves the module's
// switch and its own record as they were: the first creation still starts the record from GANTO_PLOVMETA,
// and a failed read does not take the record from the files created afterwards.
TEST_F(PlovAttributes, ReadingIntoTheCallersRecordLeavesTheModuleAlone) {
    const std::string with = dir.file("with.nc"), plain = dir.file("plain.nc");
    const LoggedRun writing = run_logged(dir.path(), {}, [&] {
        create_file("WITH", with);
        require(setplovt("WITH", distinct_record()) && shut3());
    });
    ASSERT_EQ(writing.status, 0);
    Fixture().write(plain);
    const LoggedRun run = run_logged(
        dir.path(), {{"GANTO_PLOVMETA", "ENV"}, {"PROJECT", "From env"}, {"WITH", with}, {"PLAIN", plain}}, [&] {
            auto report = [](const std::string& step, bool ok) {
                report_fact(step, yes(ok) + (metadata_switches_state().plovmeta ? " on" : " off"));
            };
            require(open3("WITH", FSREADONLY3, "PLOVTEST") && open3("PLAIN", FSREADONLY3, "PLOVTEST"));
            PlovRecord mine;
            report("getplovt before", getplovt("WITH", mine));
            report("initplovt before", initplovt(mine));
            create_file("OUT1", dir.file("out1.nc"));
            report("created", true);
            report("getplovt after", getplovt("PLAIN", mine));
            report("getplov1 after", getplov1(name2fid("PLAIN"), mine));
            report_fact("module PROJECT", std::string(plov_mdata().PROJECT.trimmed()));
            create_file("OUT2", dir.file("out2.nc"));
            require(shut3());
        });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"getplovt before", "true off"},
                                        {"initplovt before", "true off"},
                                        {"created", "true on"},
                                        {"getplovt after", "false on"},
                                        {"getplov1 after", "false on"},
                                        {"module PROJECT", "From env"}}));
    EXPECT_EQ(created_record(dir.file("out1.nc")), "1 From env");
    EXPECT_EQ(created_record(dir.file("out2.nc")), "1 From env");
}

}  // namespace
}  // namespace ganto
