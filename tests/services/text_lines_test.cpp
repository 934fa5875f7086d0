// Lines of text read from files and from standard input: each reader keeps what its field holds and passes
// over the rest of a line without storing it, so that a line of many megabytes costs no memory and the
// next line is read from its own start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ganto/app.hpp"
#include "ganto/files.hpp"
#include "ganto/metadata.hpp"
#include "ganto/parms3.hpp"
#include "ganto/runrecord.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

constexpr off_t LONG_LINE = off_t{64} << 20;
constexpr long MAX_GROWTH_KB = 16 << 10;

// A file whose first line is head, blank-padded beyond the longest field (512), then zero bytes up to
// LONG_LINE (a hole, nothing on disk), and then the line end and rest.
void write_long_line(const std::string& path, const std::string& head, const std::string& rest) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string padded_head = head + std::string(600 - head.size(), ' ');
    const std::string tail = "\n" + rest;
    ASSERT_EQ(::write(fd, padded_head.data(), padded_head.size()), static_cast<ssize_t>(padded_head.size()));
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), LONG_LINE), static_cast<ssize_t>(tail.size()));
    ::close(fd);
}

long peak_rss_kb() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

std::string trimmed(std::string_view s) { return std::string(trim_blanks(s)); }

struct Reader {
    std::string label;
    std::string head, rest;             // the file's first line (cut short here) and what follows it
    std::string variable;               // names the file; empty: the file is standard input
    std::function<std::string()> read;  // child side: reads, and answers what was kept
    std::string kept;
};

TEST(TextLines, ReadersKeepTheirFieldAndPassOverTheRest) {
    const std::vector<Reader> readers = {
        {"scenario file", "Scenario line one", "second line\n", "SCENFILE",
         [] {
             init3();
             return trimmed(cstate3.SCENDESC[0].view()) + "|" + trimmed(cstate3.SCENDESC[1].view());
         },
         "Scenario line one|second line"},
        {"text metadata", "   Run A", "Run B\n", "GANTO_TEXTMETA",
         [] {
             if (!initmtexta()) return std::string("refused");
             const std::string_view t = text_metadata();
             return trimmed(t.substr(0, DESCLEN3)) + "|" + trimmed(t.substr(DESCLEN3));
         },
         "Run A|Run B"},
        {"model-run record file", "PROJECT = Long line", "CASE=next\n", "GANTO_PLOVMETA",
         [] {
             PlovRecord& rec = plov_mdata();
             const bool ok = initplovt(rec);
             return std::to_string(ok) + "|" + trimmed(rec.PROJECT.view()) + "|" + trimmed(rec.CASE.view());
         },
         "1|Long line|next"},
        {"yes-or-no question", "n", "y\n", "",
         [] {
             const bool first = getyn("First?", true);
             return std::to_string(first) + "|" + std::to_string(getyn("Second?", false));
         },
         "0|1"},
        {"file-set prompt", "NONE", "NONE\n", "",
         [] {
             const std::string a = promptset("Set, or \"NONE\"", FSREADONLY3, "SETX", "TEXTTEST");
             const std::string b = promptset("Set, or \"NONE\"", FSREADONLY3, "SETX", "TEXTTEST");
             return trimmed(a) + "|" + trimmed(b);
         },
         "NONE|NONE"},
    };
    for (const Reader& r : readers) {
        SCOPED_TRACE(r.label);
        TempDir dir;
        const std::string input = dir.file("input.txt");
        write_long_line(input, r.head, r.rest);
        const ChildResult run = run_child([&] {
            ::setenv("LOGFILE", dir.file("run.log").c_str(), 1);
            for (const char* v : {"SCENFILE", "PROMPTFLAG", "GANTO_TEXTMETA", "GANTO_PLOVMETA"}) ::unsetenv(v);
            if (r.variable.empty()) {
                require(std::freopen(input.c_str(), "r", stdin) != nullptr);
            } else {
                ::setenv(r.variable.c_str(), input.c_str(), 1);
            }
            const long before = peak_rss_kb();
            const std::string kept = r.read();
            report_fact("growth", std::to_string(peak_rss_kb() - before));
            report_fact("kept", kept);
        });
        ASSERT_EQ(run.status, 0) << read_file(dir.file("run.log")).value_or("");
        const Facts facts = read_facts(run.out);
        EXPECT_TRUE(holds_facts(facts, {{"kept", r.kept}})) << read_file(dir.file("run.log")).value_or("");
        ASSERT_TRUE(facts.count("growth"));
        EXPECT_LT(std::stol(facts.at("growth")), MAX_GROWTH_KB) << "peak memory grew by this many KiB";
    }
}

// The kept part and the passed-over rest meet at every length: a line of exactly the kept length, one
// longer than a buffer of the rest, an empty one, zero bytes, and a last line without its line end.
TEST(TextLines, LinesAreCutAtTheKeptLength) {
    TempDir dir;
    const std::string path = dir.file("lines.txt");
    write_file(path, std::string("abcd\nefghij\n\nk\0l\n", 17) + std::string(10000, 'x') + "\ny\nmnopqrstu");
    ASSERT_EQ(unit_open(50, path, UnitMode::read_existing), IO_OK);
    std::vector<std::string> got;
    std::string line;
    int st = IO_OK;
    while ((st = unit_read_line(50, 4, line, "TEST")) == IO_OK) got.push_back(line);
    EXPECT_EQ(st, IO_END);
    EXPECT_EQ(unit_close(50), IO_OK);
    EXPECT_EQ(got, (std::vector<std::string>{"abcd", "efgh", "", std::string("k\0l", 3), "xxxx", "y", "mnop"}));
}

// A line that has not ended after MAX_LINE_LENGTH characters ends the run, naming the line and the file:
// here a pipe that gives two lines and then zero bytes without end.
TEST(TextLines, EndlessLineEndsTheRun) {
    TempDir dir;
    const std::string log_path = dir.file("run.log");
    const ChildResult run = run_child([&] {
        ::setenv("LOGFILE", log_path.c_str(), 1);
        int fds[2];
        require(::pipe(fds) == 0);
        if (::fork() == 0) {
            // The writer ends when the reader has gone and the pipe breaks.
            ::close(fds[0]);
            const std::string lines = "one\ntwo\n";
            const std::vector<char> zeros(1 << 16, '\0');
            if (::write(fds[1], lines.data(), lines.size()) > 0) {
                while (::write(fds[1], zeros.data(), zeros.size()) > 0) {
                }
            }
            std::_Exit(0);
        }
        ::close(fds[1]);
        const std::string path = "/dev/fd/" + std::to_string(fds[0]);
        report_fact("path", path);
        std::fflush(stdout);
        require(unit_open(50, path, UnitMode::read_existing) == IO_OK);
        std::string line;
        while (unit_read_line(50, 80, line, "READER") == IO_OK) {
        }
    });
    EXPECT_EQ(run.status, 2);
    const Lines log = read_lines(log_path);
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(Lines(log.end() - 3, log.end()),
              (Lines{"     *** ERROR ABORT in subroutine READER",
                     "     Line 3 is longer than 1073741824 characters: \"" + read_facts(run.out)["path"] + "\"", ""}));
}

}  // namespace
}  // namespace ganto
