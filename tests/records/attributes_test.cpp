// Attributes by name: text and numeric attributes of the file or of one variable read and written through
// the library, with every refusal and its log lines, and what the file holds afterwards.
#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ganto/attributes.hpp"
#include "ganto/files.hpp"
#include "ganto/parms3.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

// The four log lines of one warning: a blank line, the header naming the routine, the message
// indented five spaces, and a closing blank. Cases join several of these with + to spell out a
// whole section.
Lines warning(const std::string& caller, const std::string& msg) {
    return {"", "     >>--->> WARNING in subroutine " + caller, "     " + msg, ""};
}
// A single log line with the log's five-space indent, for messages that come without a warning
// header.
std::string line(const std::string& msg) { return "     " + msg; }

// A gridded file with a 20-character text, a single integer and five integers among its global attributes,
// and a text attribute of O3; one copy open for writing as "RW", one read-only as "RO".
struct Files {
    TempDir dir;
    Files() {
        // The attribute values are given as CDL prints them: text in its own quotes, numbers
        // separated by commas.
        Fixture f;
        f.set(":TXT20", "\"abcdefghijklmnopqrst\"").set(":ONE", "7").set(":FIVE", "1, 2, 3, 4, 5");
        // One fixture is written to both paths, so the two files start with identical headers; the
        // write-refusal test relies on ro.nc having no attribute named A.
        f.write(dir.file("rw.nc"));
        f.write(dir.file("ro.nc"));
    }
    // Maps the logical names the cases use to the two paths; run_cases passes these settings to
    // the child.
    std::vector<std::pair<std::string, std::string>> env() const {
        return {{"RW", dir.file("rw.nc")}, {"RO", dir.file("ro.nc")}};
    }
    // Must run inside the child before any case, because every call names its file through "RW" or
    // "RO".
    void open() const {
        require(open3("RW", FSREADWRITE3, "ATTTEST"));
        require(open3("RO", FSREADONLY3, "ATTTEST"));
    }
};

struct Case {
    std::string label;
    // Folds the call's success flag and everything it left in its outputs into one string, so a
    // single equality checks both.
    std::function<std::string()> call;  // the answer and what it gave, as one fact
    std::string fact;
    // Compared line for line, so an empty list means the case must log nothing at all.
    Lines log;  // the case's whole section
};

// Runs the cases in order in one child, with both files open and the settings in the environment, and
// checks each one's fact and log section; false when the child did not end well.
bool run_cases(const Files& files, const std::vector<std::pair<std::string, std::string>>& env,
               const std::vector<Case>& cases) {
    const auto run = run_logged(files.dir.path(), env, [&] {
        files.open();
        for (const Case& c : cases) {
            // The section is opened before the call, so every line the call logs falls under this
            // label.
            mark_case(c.label);
            report_fact(c.label, c.call());
        }
    });
    EXPECT_EQ(run.status, 0);
    // A child that failed reports no facts, and checking each case would only repeat that one
    // failure.
    if (run.status != 0) return false;
    for (const Case& c : cases) {
        // A label the child never reported compares as empty, so the mismatch still names its
        // case.
        EXPECT_EQ(run.facts.count(c.label) ? run.facts.at(c.label) : "", c.fact) << c.label;
        EXPECT_EQ(run.sections.count(c.label) ? run.sections.at(c.label) : Lines{}, c.log) << c.label;
    }
    return true;
}

TEST(Attributes, ReadsAndTheirRefusals) {
    Files files;
    auto text_read = [](std::string_view v, std::string_view a, std::size_t len) {
        return [=] {
            // The '#' fill shows what a read leaves behind. A refused read keeps "##########". A
            // successful one pads with blanks: 20 characters in a field of 30 leave 10 trailing
            // blanks.
            std::string t(len, '#');
            const bool ok = rdattc("RW", v, a, t);
            return std::to_string(ok) + " [" + t + "]";
        };
    };
    // The values the read leaves in a buffer of 3 integers, which starts as -1s.
    auto int_read = [](std::string_view f, std::string_view v, std::string_view a, int type, int cap) {
        return [=] {
            // The sentinels -1 and -5 show what a read touched. With capacity 3, "FIVE" sets size
            // to 5 but writes no values. A negative capacity still reports size 1.
            int32_t buf[3] = {-1, -1, -1};
            int size = -5;
            const bool ok = rdatt3(f, v, a, type, cap, size, buf);
            return std::to_string(ok) + " size " + std::to_string(size) + " values " + std::to_string(buf[0]) + " " +
                   std::to_string(buf[1]) + " " + std::to_string(buf[2]);
        };
    };
    // The file-and-variable suffix shared by most warnings about "RW" and "ALL".
    const std::string W = "for file \"RW\" and vble \"ALL\"";
    // Names reach the messages as given. The trailing blank of "ONE " and of "RW " reappears
    // there, while the not-in-file message pads both names to 16 characters. A variable name of 17
    // characters logs only the length error and the invalid-arguments warning.
    const std::vector<Case> cases = {
        {"text into a longer field", text_read("ALL", "TXT20", 30), "1 [abcdefghijklmnopqrst          ]", {}},
        {"text of a variable", text_read("O3", "units", 20), "1 [ppmV                ]", {}},
        {"text into a shorter field", text_read("ALL", "TXT20", 10), "0 [##########]",
         warning("RDATT3C", "Bad size for CHAR attribute \"TXT20\" " + W) +
             warning("RDATT3C", "Error reading attribute \"TXT20\" " + W)},
        {"text of a numeric attribute", text_read("ALL", "ONE", 10), "0 [##########]",
         warning("RDATT3C", "Bad type for attribute \"ONE\" " + W) +
             warning("RDATT3C", "Error reading attribute \"ONE\" " + W)},
        {"integer", int_read("RW", "ALL", "ONE", ZUINT, 3), "1 size 1 values 7 -1 -1", {}},
        {"integer as float", int_read("RW", "ALL", "ONE", ZUREAL, 3), "0 size -5 values -1 -1 -1",
         warning("RDATT3", "Bad type for attribute \"ONE\" " + W) +
             warning("RDATT3", "Error reading attribute \"ONE\" " + W)},
        {"five values, capacity 3", int_read("RW", "ALL", "FIVE", ZUINT, 3), "0 size 5 values -1 -1 -1",
         warning("RDATT3", "Bad size for nonCHAR attribute \"FIVE\" " + W) +
             warning("RDATT3", "Error reading attribute \"FIVE\" " + W)},
        {"negative capacity", int_read("RW", "ALL", "ONE", ZUINT, -1), "0 size 1 values -1 -1 -1",
         warning("RDATT3", "Bad size for nonCHAR attribute \"ONE\" " + W) +
             warning("RDATT3", "Error reading attribute \"ONE\" " + W)},
        {"type 3", int_read("RW", "ALL", "ONE", 3, 3), "0 size -5 values -1 -1 -1",
         warning("RDATT3", "RDATT3:  Attribute \"ONE\" has unsupported type         3")},
        {"type 2", int_read("RW", "ALL", "ONE ", 2, 3), "0 size -5 values -1 -1 -1",
         warning("RDATT3", "RDATT3:  Attribute \"ONE \" has unsupported type         2")},
        {"missing attribute", int_read("RW ", "ALL", "NONE", ZUINT, 3), "0 size -5 values -1 -1 -1",
         warning("RDATT3", "Error inquiring type&size for attribute \"NONE\" for file \"RW \" and vble \"ALL\"") +
             warning("RDATT3", "Error reading attribute \"NONE\" for file \"RW \" and vble \"ALL\"")},
        {"variable not in the file",
         int_read("RW", "XX", "units", ZUINT, 3),
         "0 size -5 values -1 -1 -1",
         {line("Variable \"XX              \" not in file \"RW              \""),
          line("Invalid variable or file name arguments")}},
        {"variable name of 17", int_read("RW", "ABCDEFGHIJKLMNOPQ", "units", ZUINT, 3), "0 size -5 values -1 -1 -1",
         Lines{line("Max vble name length 16; actual:        17")} +
             warning("RDATT3", "Invalid variable or file name arguments")},
        {"file not open", int_read("NOTOPEN", "ALL", "ONE", ZUINT, 3), "0 size -5 values -1 -1 -1",
         warning("RDATT3", "Invalid variable or file name arguments")},
    };
    // Its result is not needed, since nothing follows in this test.
    run_cases(files, files.env(), cases);
}

TEST(Attributes, WritesOfEveryTypeReadBackBitForBit) {
    Files files;
    // INT32_MAX, 0.1f, 1e300 and -0.1 have no exact short decimal form or lie beyond float range.
    // The byte comparisons below therefore fail if a value passes through text or a narrower type.
    const int32_t ints[3] = {1, -2, INT32_MAX};
    const float floats[2] = {0.1f, -1.25e-30f};
    const double doubles[2] = {1e300, -0.1};
    const auto run = run_logged(files.dir.path(), files.env(), [&] {
        files.open();
        // The same three writes go once to the global attributes ("ALL") and once to variable NO2.
        for (const char* v : {"ALL", "NO2"}) {
            require(wratt3("RW", v, "I3", ZUINT, 3, ints) && wratt3("RW", v, "R2", ZUREAL, 2, floats) &&
                    wratt3("RW", v, "D2", ZUDBLE, 2, doubles));
            // Read back through buffers that start one byte into a larger one: no alignment is assumed.
            alignas(8) unsigned char raw[1 + 3 * 8] = {};
            int size = 0;
            // raw + 1 is misaligned for int32, float and double alike. The 24 bytes after it hold
            // the largest read, 3 ints or 2 doubles. Each read also checks the count it returns in
            // size.
            require(rdatt3("RW", v, "I3", ZUINT, 3, size, raw + 1) && size == 3);
            // Each verify leaves a named result in the log; expect_verified checks these after the
            // child ends.
            verify(std::string(v) + " ints", std::memcmp(raw + 1, ints, sizeof ints) == 0);
            require(rdatt3("RW", v, "R2", ZUREAL, 2, size, raw + 1) && size == 2);
            verify(std::string(v) + " floats", std::memcmp(raw + 1, floats, sizeof floats) == 0);
            require(rdatt3("RW", v, "D2", ZUDBLE, 2, size, raw + 1) && size == 2);
            verify(std::string(v) + " doubles", std::memcmp(raw + 1, doubles, sizeof doubles) == 0);
        }
        // An 80-character text of 12 significant characters keeps its length.
        require(wrattc("RW", "ALL", "NOTE", std::string("twelve chars") + std::string(68, ' ')));
        // Closing inside the child puts the new attributes on disk for the ncdump header read
        // below.
        require(close3("RW"));
    });
    // A failed child leaves no header worth checking.
    ASSERT_EQ(run.status, 0);
    expect_verified(run.log, {"ALL ints", "ALL floats", "ALL doubles", "NO2 ints", "NO2 floats", "NO2 doubles"});
    const std::string header = ncdump_header(files.dir.file("rw.nc"));
    // ncdump lists a variable's attributes in definition order, so one search checks the order,
    // the types (f marks floats) and the values together.
    EXPECT_NE(header.find("\t\tNO2:I3 = 1, -2, 2147483647 ;\n\t\tNO2:R2 = 0.1f, -1.25e-30f ;\n"
                          "\t\tNO2:D2 = 1.e+300, -0.1 ;\n"),
              std::string::npos)
        << header;
    // The 68 trailing blanks stay part of the text, so the attribute keeps all 80 characters.
    EXPECT_NE(header.find("\t\t:NOTE = \"twelve chars" + std::string(68, ' ') + "\" ;\n"), std::string::npos) << header;
}

TEST(Attributes, WriteRefusalsLeaveTheFileUsable) {
    Files files;
    const int32_t one = 1;
    // A 64-bit integer as the source of the ZUINT8 write, which the netCDF file cannot hold.
    const int64_t big = 1;
    const std::string W = "for file \"RW\" and vble \"ALL\"";
    const std::vector<Case> cases = {
        {"read-only file", [] { return std::to_string(wrattc("RO", "ALL", "A", "x")); }, "0",
         Lines{line("File:  \"RO              \" is READ-ONLY."), line("Invalid variable or file name arguments")} +
             warning("WRATT3", "Error writing attribute \"A\" for file \"RO\" and vble \"ALL\"")},
        {"64-bit integers", [&] { return std::to_string(wratt3("RW", "ALL", "BIG", ZUINT8, 1, &big)); }, "0",
         Lines{line("WRATT3: netCDF does not support INTEGER*8 attributes")} +
             warning("WRATT3", "Error creating attribute \"BIG\" for PnetCDF file \"RW\" and vble \"ALL\"") +
             warning("WRATT3", "Error writing attribute \"BIG\" " + W)},
        {"text code", [&] { return std::to_string(wratt3("RW", "ALL", "T", 2, 1, &one)); }, "0",
         warning("WRATT3", "WRATT3:  Attribute \"T\" has unsupported type         2")},
        {"negative count", [&] { return std::to_string(wratt3("RW", "ALL", "N", ZUINT, -1, &one)); }, "0",
         warning("WRATT3", "Error creating attribute \"N\" for PnetCDF file \"RW\" and vble \"ALL\"") +
             warning("WRATT3", "Error writing attribute \"N\" " + W)},
        {"variable not in the file", [&] { return std::to_string(wratt3("RW  ", "XX  ", "A", ZUINT, 1, &one)); }, "0",
         Lines{line("Variable \"XX\" not in file \"RW\""), line("Invalid variable or file name arguments")} +
             warning("WRATT3", "Error writing attribute \"A\" for file \"RW\" and vble \"XX\"")},
        {"variable name of 17", [&] { return std::to_string(wratt3("RW", "ABCDEFGHIJKLMNOPQ", "A", ZUINT, 1, &one)); },
         "0",
         Lines{line("File \"RW\" Variable \"ABCDEFGHIJKLMNOPQ\""), line("Max vble name length 16; actual:        17"),
               line("Variable \"ABCDEFGHIJKLMNOP\" not in file \"RW\""),
               line("Invalid variable or file name arguments")} +
             warning("WRATT3", "Error writing attribute \"A\" for file \"RW\" and vble \"ABCDEFGHIJKLMNOPQ\"")},
        // Define mode was left after each failed put: the file takes attributes and records again.
        {"a write after the refusals",
         [&] {
             // Two layers of the fixture's grid, all 1.5. Together with the attribute write, this
             // shows the refusals left the file able to take both attributes and records; the fact
             // "11" means both calls returned true.
             std::vector<float> rec(static_cast<std::size_t>(Fixture().layer_size() * 2), 1.5f);
             return std::to_string(wratt3("RW", "O3", "OK", ZUINT, 1, &one)) +
                    std::to_string(write3("RW", "O3", 2020001, 0, rec.data()));
         },
         "11",
         {line("Value for GANTO_LOG_WRITE:  N returning FALSE")}},
    };
    // GANTO_LOG_WRITE=N limits the final write's log to the single line about that setting. The
    // early return skips the header check when the child failed.
    if (!run_cases(files, {{"GANTO_LOG_WRITE", "N"}, files.env()[0], files.env()[1]}, cases)) return;
    const std::string header = ncdump_header(files.dir.file("ro.nc"));
    // The read-only refusal must leave ro.nc without the attribute.
    EXPECT_EQ(header.find(":A ="), std::string::npos);
}

}  // namespace
}  // namespace ganto
