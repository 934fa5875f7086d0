// Free-text metadata: the text file named by GANTO_TEXTMETA read at the first creation of a run (blank
// lines and comments skipped, lines left-adjusted and cut or padded to 80 characters) and stored as
// "TEXT_MDATA" in every file created afterwards; lines from the program; and the refusals.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/parms3.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

// The file that the next rewind of any stream rewrites with shrunk_text first: a file that changes between
// the two passes of the reader.
namespace {
// An empty value means no rewrite is pending; the test sets it inside its run, right before the
// one creation whose reader it means to disturb.
std::string shrink_path;
std::string shrunk_text;
}  // namespace

// Defined with C linkage in the test program, so calls to fseek reach this function, which
// forwards them to the next definition found by dlsym(RTLD_NEXT). A pending rewrite fires on the
// first fseek after shrink_path is set, whatever stream is being sought.
extern "C" int fseek(FILE* stream, long offset, int whence) noexcept {
    using Fseek = int (*)(FILE*, long, int);
    // Looked up once, on the first call; every later call reuses the pointer.
    static const auto real = reinterpret_cast<Fseek>(dlsym(RTLD_NEXT, "fseek"));
    if (!shrink_path.empty()) {
        // The path is copied and cleared before writing, so any fseek made while the file is
        // rewritten finds nothing pending, and the rewrite happens exactly once.
        const std::string path = shrink_path;
        shrink_path.clear();
        ganto::testkit::write_file(path, shrunk_text);
    }
    // The rewrite has finished before the real seek runs, so anything read after this seek sees
    // the new contents.
    return real(stream, offset, whence);
}

namespace ganto {
namespace {

using namespace testkit;

// The stored form of one line, padded to the 80 characters each line takes in TEXT_MDATA.
std::string line80(const std::string& s) { return padded(s, 80); }

// Description{}.apply() runs before each creation. Because of the &&, open3 is skipped when the
// logical name cannot be set.
bool create(const std::string& lname, const std::string& path) {
    Description{}.apply();
    return setenvvar(lname, path) && open3(lname, FSNEWFILE3, "TEXTTEST");
}

// "TEXT_MDATA" of the file exactly as stored; std::nullopt when it has none.
std::optional<std::string> text_mdata(const std::string& path) {
    // Both a file that fails to open and a missing or non-char attribute give std::nullopt. An
    // attribute that exists but has length 0 gives "", which keeps "present but empty" apart from
    // "absent".
    int ncid = -1;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return std::nullopt;
    nc_type type = NC_NAT;
    std::size_t len = 0;
    std::optional<std::string> s;
    if (nc_inq_att(ncid, NC_GLOBAL, "TEXT_MDATA", &type, &len) == NC_NOERR && type == NC_CHAR) {
        // The string takes its length from the attribute. No terminating zero is expected, so
        // trailing blanks of the last line stay.
        s = std::string(len, '\0');
        if (len > 0) nc_get_att_text(ncid, NC_GLOBAL, "TEXT_MDATA", s->data());
    }
    nc_close(ncid);
    return s;
}

// label names the case in failures, file is what the text file holds, and stored is the TEXT_MDATA
// expected in both created files.
struct Shape {
    std::string label;
    std::string file;
    std::string stored;
};

// The cut comes before the left-adjust. "   " plus 97 x's is 100 characters; its first 80 are 3
// blanks and 77 x's, stored as line80 of 77 x's. Only leading blanks are dropped before the
// comment check, so "  # two" is skipped, but "\t# tab", "/ x" and "word !" are kept.
TEST(TextMeta, ShapesOfTheTextFile) {
    const std::vector<Shape> shapes = {
        {"comments, a blank line and one line", "# comment\n\n   Run A\n// slashes\n", line80("Run A")},
        {"only comments and blanks", "! one\n$\n   \n  # two\n//\n", ""},
        {"a line of 100 characters", "   " + std::string(97, 'x') + "\n", line80(std::string(77, 'x'))},
        {"two lines", "A\nB\n", line80("A") + line80("B")},
        {"lines that are not comments", "/ x\nword !\n\t# tab\n", line80("/ x") + line80("word !") + line80("\t# tab")},
        {"no line end at the end", "first\nlast", line80("first") + line80("last")},
    };
    for (const Shape& s : shapes) {
        SCOPED_TRACE(s.label);
        // Each case gets its own folder, so no file from an earlier case can be read by a later
        // one.
        TempDir dir;
        write_file(dir.file("text.txt"), s.file);
        const auto run = run_logged(dir.path(), {{"GANTO_TEXTMETA", dir.file("text.txt")}}, [&] {
            // Every file created in the run carries the same lines.
            require(create("ONE", dir.file("one.nc")) && create("TWO", dir.file("two.nc")));
            shut3();
        });
        ASSERT_EQ(run.status, 0);
        EXPECT_EQ(text_mdata(dir.file("one.nc")), s.stored);
        EXPECT_EQ(text_mdata(dir.file("two.nc")), s.stored);
    }
}

// The file is counted, then read again: what is stored is what the second pass read, also when the file
// changed in between.
TEST(TextMeta, StoresTheLinesActuallyRead) {
    // The reader counts three lines, then rewinds. The fseek hook turns the file into one line
    // before the second pass, so exactly one 80-character line is stored, not three.
    TempDir dir;
    write_file(dir.file("text.txt"), "A\nB\nC\n");
    const auto run = run_logged(dir.path(), {{"GANTO_TEXTMETA", dir.file("text.txt")}}, [&] {
        shrink_path = dir.file("text.txt");
        shrunk_text = "A\n";
        require(create("ONE", dir.file("one.nc")));
        shut3();
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(text_mdata(dir.file("one.nc")), line80("A"));
}

// In both cases the creation itself still succeeds ("created" is "1"), the switch stays off ("on"
// is "0"), and the file gets no TEXT_MDATA at all. The directory opens but fails while it is
// counted, at its first line.
TEST(TextMeta, UnreadableTextFilesLeaveTheConventionOff) {
    struct Case {
        std::string label;
        std::string value;  // of GANTO_TEXTMETA, relative to the folder
        Lines lines;        // in order
    };
    const std::vector<Case> cases = {
        {"missing file",
         "missing.txt",
         {" ERROR: input file not found: GANTO_TEXTMETA", "     MODATTS3/INITMTEXT:  could not open \"TEXT_MDATA\""}},
        {"directory", "subdir", {"     MODATTS3/INITMTEXT: STAT=       21  counting \"TEXT_MDATA\" at line        1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // Made in every case, so "subdir" is a directory whenever a case names it.
        std::filesystem::create_directory(dir.file("subdir"));
        const auto run = run_logged(dir.path(), {{"GANTO_TEXTMETA", dir.file(c.value)}}, [&] {
            // std::to_string of a bool gives "1" or "0", which is what holds_facts compares.
            report_fact("created", std::to_string(create("ONE", dir.file("one.nc"))));
            report_fact("on", std::to_string(metadata_switches_state().textmeta));
            shut3();
        });
        ASSERT_EQ(run.status, 0);
        EXPECT_TRUE(holds_facts(run.facts, {{"created", "1"}, {"on", "0"}}));
        expect_in_order(run.log, c.lines);
        EXPECT_EQ(text_mdata(dir.file("one.nc")), std::nullopt);
    }
}

// ONE is created with the lines from the file. Each mark_case then opens a section of the log that
// run.sections holds for the later checks. While text is on, a second initmtextt fails with one
// line, but initmtexta returns true. setmtext fails on the buffered MEM and on the read-only RO.
// After endmtext it fails on ONE too, but initmtextt is then accepted again: TWO gets the program
// lines left-adjusted, with "# kept" stored rather than skipped. An empty list gives THREE an
// empty TEXT_MDATA, while ro.nc stays without one.
TEST(TextMeta, ProgramLinesAndTheRefusals) {
    TempDir dir;
    write_file(dir.file("text.txt"), "from the file\n");
    Fixture().write(dir.file("ro.nc"));
    const std::vector<std::pair<std::string, std::string>> env = {
        {"GANTO_TEXTMETA", dir.file("text.txt")}, {"RO", dir.file("ro.nc")}, {"MEM", "BUFFERED"}};
    const auto run = run_logged(dir.path(), env, [&] {
        require(create("ONE", dir.file("one.nc")));
        require(open3("MEM", FSUNKNOWN3, "TEXTTEST") && open3("RO", FSREADONLY3, "TEXTTEST"));
        const std::vector<std::string_view> two = {"   program line", "# kept as it is"};
        mark_case("while on");
        report_fact("while on", std::to_string(initmtextt(two)) + std::to_string(initmtexta()));
        mark_case("in memory");
        report_fact("in memory", std::to_string(setmtext(name2fid("MEM"))));
        mark_case("read-only");
        report_fact("read-only", std::to_string(setmtext(name2fid("RO"))));
        endmtext();
        mark_case("off");
        report_fact("off", std::to_string(setmtext(name2fid("ONE"))));
        mark_case("again");
        report_fact("after end", std::to_string(initmtextt(two)));
        require(create("TWO", dir.file("two.nc")));
        endmtext();
        report_fact("none", std::to_string(initmtextt({})));
        require(create("THREE", dir.file("three.nc")));
        mark_case("end");
        shut3();
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(
        run.facts,
        {{"while on", "01"}, {"in memory", "0"}, {"read-only", "0"}, {"off", "0"}, {"after end", "1"}, {"none", "1"}}));
    EXPECT_EQ(run.sections.at("while on"), Lines{"     MODATTS3/INITMTEXT: text metadata already active"});
    EXPECT_EQ(run.sections.at("in memory"),
              Lines{"     MODATTS3/SETMTEXT: Operation not supported:  file  \"MEM\" not [P]netCDF"});
    EXPECT_EQ(run.sections.at("read-only"),
              Lines{"     MODATTS3/SETMTEXT: Error putting file \"RO\" into define mode. STATUS=       -37"});
    EXPECT_EQ(run.sections.at("off"), Lines{"     MODATTS3/SETMTEXT: text metadata not active"});
    EXPECT_EQ(text_mdata(dir.file("one.nc")), line80("from the file"));
    EXPECT_EQ(text_mdata(dir.file("two.nc")), line80("program line") + line80("# kept as it is"));
    EXPECT_EQ(text_mdata(dir.file("three.nc")), "");
    EXPECT_EQ(text_mdata(dir.file("ro.nc")), std::nullopt);
}

}  // namespace
}  // namespace ganto
