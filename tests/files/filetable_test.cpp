// The file table's life: start-up banner, scenario lines, execution identifier, shut-down and lookups.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ganto/files.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// Counts exact whole-line matches, so a test can require a message exactly once (or twice); a
// message logged one time too many fails, where a plain substring search would pass.
int count(const Lines& lines, const std::string& line) {
    int n = 0;
    for (const auto& l : lines) n += l == line;
    return n;
}

// Runs body in a child with a fresh log file and the given environment; returns the exit status.
int in_child(const TempDir& dir, Lines& log, const std::function<void()>& body) {
    // The log is always run.log inside the given directory, so each TempDir gives its case a log
    // of its own; the second case of the EXECUTION_ID test uses a second TempDir for that reason.
    return run_with_log(dir.file("run.log"), log, body);
}

// The log is expected to hold 17 notice lines, then the GANTO, MXVARS3 and netCDF version lines,
// two blank lines and the execution identifier with its trailing blanks dropped.
TEST(Init3, BannerGoesToTheLogAndToStandardOutput) {
    TempDir dir;
    const std::string path = dir.file("run.log");
    const auto r = run_child([&] {
        ::setenv("LOGFILE", path.c_str(), 1);
        ::setenv("EXECUTION_ID", "run 42  ", 1);
        ::unsetenv("SCENFILE");
        const int unit = init3();
        require(init3() == unit && unit == 99);  // a second call changes nothing
    });
    ASSERT_EQ(r.status, 0);
    const Lines log = read_lines(path);
    // The expected line is built from the netCDF library actually linked, so the test holds for
    // whichever netCDF version is installed.
    const std::string version = "     netCDF version " + std::string(trim_blanks(nc_inq_libvers()));
    // 17 notice lines + 3 version lines + 2 blank lines + 1 EXECUTION_ID line = 23.
    ASSERT_EQ(log.size(), 17u + 6u);
    EXPECT_EQ(log[17].rfind("     GANTO ", 0), 0u);
    EXPECT_EQ(log[18], "     Version with PARMS3.EXT/PARAMETER::MXVARS3= 2048");
    EXPECT_EQ(log[19], version);
    EXPECT_EQ(log[20], "");
    EXPECT_EQ(log[21], "");
    EXPECT_EQ(log[22], "     EXECUTION_ID: run 42");
    // Standard output gets the notice and version lines, without the MXVARS3 line.
    const Lines out = split_lines(r.out);
    // Standard output has the 17 notice lines, the GANTO line, the netCDF line and one blank line,
    // so 20 lines against the log's 23.
    ASSERT_EQ(out.size(), 17u + 3u);
    // The first 18 lines (the notice and the GANTO line) must match the log's word for word.
    EXPECT_EQ(Lines(out.begin(), out.begin() + 18), Lines(log.begin(), log.begin() + 18));
    EXPECT_EQ(out[18], version);
    EXPECT_EQ(out[19], "");
}

// The notice's documentation lines lead to the README shipped with the source, and the notice names no
// licence: the tree holds none.
TEST(Init3, NoticePointsToTheReadmeShippedWithTheSourceAndClaimsNoLicence) {
    TempDir dir;
    Lines log;
    ASSERT_EQ(in_child(dir, log, [] { init3(); }), 0);
    ASSERT_GE(log.size(), 17u);
    const Lines notice(log.begin(), log.begin() + 17);
    int readme = 0;
    for (const auto& line : notice) {
        readme += line.find("README.md") != std::string::npos;
        // No notice line may hold a URL scheme separator.
        EXPECT_EQ(line.find("://"), std::string::npos) << line;
        std::string lower = line;
        // The cast to unsigned char keeps std::tolower defined for bytes above 127; lower-casing
        // lets one search for "licen" catch "Licence", "LICENSE" and "license".
        for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find("licen"), std::string::npos) << line;
    }
    // Exactly one notice line may name the README.
    EXPECT_EQ(readme, 1);
    // The README the notice points to must really exist under GANTO_SOURCE_DIR.
    EXPECT_TRUE(std::filesystem::exists(std::string(GANTO_SOURCE_DIR) + "/README.md"));
}

TEST(Init3, ExecutionIdUndefinedOrEmpty) {
    TempDir dir;
    Lines log;
    EXPECT_EQ(in_child(dir, log,
                       [] {
                           ::unsetenv("EXECUTION_ID");
                           init3();
                           // With the variable unset, RUNEXECID takes MISSNAME3 and the character
                           // after its sixteenth is a blank, so the field is blank-padded past the
                           // name.
                           require(cstate3.RUNEXECID == MISSNAME3 && cstate3.RUNEXECID[16] == ' ');
                       }),
              0);
    // The missing variable is reported once.
    EXPECT_EQ(count(log, "     Missing environment variable EXECUTION_ID"), 1);

    TempDir dir2;
    EXPECT_EQ(in_child(dir2, log,
                       [] {
                           ::setenv("EXECUTION_ID", "", 1);
                           init3();
                           // Set but empty: the field compares equal to the empty string, not to
                           // MISSNAME3.
                           require(cstate3.RUNEXECID == "");
                       }),
              0);
    // An empty identifier still gets its label line, with nothing after the colon.
    EXPECT_EQ(count(log, "     EXECUTION_ID:"), 1);
}

TEST(Init3, ScenarioLinesFillTheFirstSixtyLinesOnly) {
    struct Case {
        int lines;
        int filled;
    };
    for (const Case c : {Case{3, 3}, Case{70, 60}}) {
        TempDir dir;
        std::string text;
        for (int i = 1; i <= c.lines; ++i) text += "scenario line " + std::to_string(i) + "\n";
        text += std::string(100, 'x');  // never reached for 70 lines; cut at 80 otherwise
        const std::string scen = dir.file("scen.txt");
        write_file(scen, text);
        Lines log;
        const int status = in_child(dir, log, [&] {
            ::setenv("SCENFILE", scen.c_str(), 1);
            init3();
            for (int i = 0; i < c.filled; ++i) {
                require(cstate3.SCENDESC[i] == "scenario line " + std::to_string(i + 1));
            }
            if (c.filled < 60) {
                // The x line lands in the entry right after the last scenario line, truncated to
                // 80 characters.
                require(cstate3.SCENDESC[c.filled] == std::string(80, 'x'));
                for (int i = c.filled + 1; i < 60; ++i) {
                    for (char ch : cstate3.SCENDESC[i].c) {
                        require(ch == '\0');  // lines not filled keep their zero bytes
                    }
                }
            }
            // Only the log unit may still be open once init3 returns.
            for (int u = FIRST_UNIT; u <= LAST_UNIT; ++u) {
                require(u == bstate3.LOGUNIT || !unit_is_open(u));  // the file was closed
            }
        });
        EXPECT_EQ(status, 0) << c.lines;
    }
}

TEST(Init3, UnreadableScenarioFileIsWarnedAbout) {
    TempDir dir;
    Lines log;
    EXPECT_EQ(in_child(dir, log,
                       [&] {
                           ::setenv("SCENFILE", dir.path().c_str(), 1);  // a folder: reading it fails
                           init3();
                       }),
              0);
    EXPECT_EQ(count(log, "     >>> WARNING in subroutine INIT3 <<<"), 1);
    EXPECT_EQ(count(log, "     Error reading scenario file.  Error number 21"), 1);
    // The path logged is the one SCENFILE named.
    EXPECT_EQ(count(log, "     File: " + dir.path()), 1);
}

TEST(Init3, AfterShutdownStartsAgain) {
    TempDir dir;
    Lines log;
    EXPECT_EQ(in_child(dir, log,
                       [] {
                           init3();
                           // shut3 succeeds, resets MAXFID to MISSINT3 and clears LIBINIT; the
                           // second init3 must set both back.
                           require(shut3() && bstate3.MAXFID == MISSINT3 && !bstate3.LIBINIT);
                           init3();
                           require(bstate3.MAXFID == 0 && bstate3.LIBINIT);
                       }),
              0);
    // Each init3 after a shutdown writes the banner again, so the MXVARS3 line appears twice.
    EXPECT_EQ(count(log, "     Version with PARMS3.EXT/PARAMETER::MXVARS3= 2048"), 2);
    // The restart is noted once.
    EXPECT_EQ(count(log, "     INIT3() called subsequent to SHUT3()"), 1);
}

TEST(Shut3, ClosesNetcdfFilesAndFreesEverySlot) {
    TempDir dir;
    Lines log;
    const std::string a = dir.file("a.nc"), b = dir.file("b.nc");
    EXPECT_EQ(in_child(dir, log,
                       [&] {
                           require(shut3());  // before start-up: nothing to do
                           init3();
                           int ida = -1, idb = -1;
                           require(nc_create(a.c_str(), NC_CLOBBER, &ida) == NC_NOERR &&
                                   nc_create(b.c_str(), NC_CLOBBER, &idb) == NC_NOERR);
                           // A slot whose NCID is BUFFERFIL3 sits between two real netCDF
                           // datasets, and each slot claims a different variable count.
                           const std::pair<int, int> files[] = {{ida, 2}, {BUFFERFIL3, 3}, {idb, 100000}};
                           int fid = 1;
                           for (auto [id, nvars] : files) {
                               FileEntry& e = entry(fid);
                               e.LNAME = "FILE" + std::to_string(fid);
                               e.NCID = id;
                               e.FTYPE = GRDDED3;
                               e.NVARS = nvars;  // a count beyond the table must not overrun it
                               e.VLIST3D[0] = "V1";
                               ++fid;
                           }
                           // The slots were filled directly rather than through open3, so MAXFID
                           // is set by hand to cover all three.
                           bstate3.MAXFID = 3;
                           // Trailing blanks in the looked-up name are ignored: "FILE3   " finds
                           // slot 3.
                           require(name2fid("FILE2") == 2 && name2fid("FILE3   ") == 3);
                           require(shut3());
                           // Every slot, not only the three filled, must carry the free-slot name
                           // afterwards.
                           for (int f = 1; f <= MXFILES3; ++f) {
                               require(entry(f).LNAME == MISSNAME3);
                           }
                           // Slot 1's variable names and buffer slots are reset too.
                           require(entry(1).VLIST3D[0] == MISSNAME3 && entry(1).BUFSLOT[0] == MISSINT3);
                           require(bstate3.MAXFID == MISSINT3);
                           // Both datasets were closed.
                           require(nc_close(ida) != NC_NOERR && nc_close(idb) != NC_NOERR);
                       }),
              0);
}

TEST(Name2fid, LookupsAndTheirMessages) {
    TempDir dir;
    Lines log;
    EXPECT_EQ(in_child(dir, log,
                       [] {
                           require(name2fid("ANY") == 0);  // starts the library first
                           require(bstate3.LIBINIT);
                           // 17 characters exceed the 16 allowed, so the lookup returns -1 and
                           // logs a length message.
                           require(name2fid("ABCDEFGHIJKLMNOPQ") == -1);
                           // Trailing blanks don't count toward the length, so this 16-character
                           // name is valid and only not found (0).
                           require(name2fid("ABCDEFGHIJKLMNOP    ") == 0);
                           // Free slots are named MISSNAME3: the name never finds one.
                           require(name2fid(MISSNAME3) == -1);
                       }),
              0);
    // Only the first lookup, which starts the library, logs the not-initialized message.
    EXPECT_EQ(count(log, "     GANTO not yet initialized"), 1);
    EXPECT_EQ(count(log, "     Bad file name \"????????????????\":  the name of a free slot"), 1);
    // The message is an 80-character text: the count of the actual length is cut off.
    const std::string full = "Bad file name length for \"ABCDEFGHIJKLMNOPQ\":  max length        16 actual        17";
    // The expected line is the first 80 characters, trimmed of trailing blanks, after the
    // five-blank indent.
    EXPECT_EQ(count(log, "     " + std::string(trim_blanks(full.substr(0, 80)))), 1);
}

TEST(Stubs, SnoopAndDecomposition) {
    TempDir dir;
    Lines log;
    EXPECT_EQ(in_child(dir, log,
                       [] {
                           flush();
                           // initsnoop reports failure and logs that SNOOP is not enabled.
                           require(!initsnoop());
                           pn_setup();
                       }),
              2);
    EXPECT_EQ(count(log, "     \"SNOOP\" not enabled in this GANTO buiod."), 1);
    EXPECT_EQ(count(log, "     *** ERROR ABORT in subroutine MODPDATA:PN_SETUP"), 1);
    EXPECT_EQ(count(log, "     MPI/PnetCDF \"GANTO_PNCF\" not defined for this build"), 1);
}

}  // namespace
}  // namespace ganto
