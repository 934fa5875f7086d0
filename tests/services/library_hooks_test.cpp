// The library's start-up and shut-down as the log reaches them: through the hooks the file layer hands
// over, and without them in a program that has no file layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "ganto/units.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using testkit::TempDir;
using Lines = std::vector<std::string>;

int starts = 0;
int shuts = 0;

int counting_start() {
    ++starts;
    zumsg2("started " + std::to_string(starts));
    return bstate3.LOGUNIT;
}

bool failing_shut() {
    ++shuts;
    zumsg2("shut " + std::to_string(shuts));
    return false;
}

TEST(LibraryHooks, FileLayerHooksAreHandedOverAtLoad) {
    TempDir dir;
    Lines log;
    // This program links the file layer: starting and shutting the library go to init3 and shut3.
    const int status = testkit::run_with_log(dir.file("run.log"), log, [] {
        if (bstate3.LIBINIT) std::_Exit(3);
        if (start_library("TEST") != bstate3.LOGUNIT || !bstate3.LIBINIT) std::_Exit(4);
        if (!shut_library() || bstate3.LIBINIT) std::_Exit(5);
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::any_of(log.begin(), log.end(),
                            [](const std::string& l) { return l.starts_with("     netCDF version "); }));
}

TEST(LibraryHooks, WithoutAFileLayerNothingIsStartedOrShut) {
    TempDir dir;
    Lines log;
    const int status = testkit::run_with_log(dir.file("run.log"), log, [] {
        set_library_hooks(nullptr, nullptr);
        perror("before anything");
        if (bstate3.LIBINIT || bstate3.LOGUNIT != 99) std::_Exit(3);
        zuexit("PROG", 0, 0, "done", 0);
    });
    // The log alone is chosen: no start-up banner, and a normal end, since nothing had to be shut.
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log, (Lines{"", "     before anything", "", "     --->> Normal Completion of program PROG",
                          "     done", ""}));
}

TEST(LibraryHooks, PerrorGetefileAndZuexitCallTheHooks) {
    TempDir dir;
    Lines log;
    const std::string in = dir.file("in.txt");
    testkit::write_file(in, "x\n");
    const int status = testkit::run_with_log(dir.file("run.log"), log, [&] {
        ::setenv("GANTO_HOOK_IN", in.c_str(), 1);
        set_library_hooks(counting_start, failing_shut);
        perror("first");
        // getefile starts the library at its first call only.
        if (getefile("GANTO_HOOK_IN", true, true, "") < 0 || getefile("GANTO_HOOK_IN", true, true, "") < 0) {
            std::_Exit(3);
        }
        zuexit("PROG", 0, 0, "done", 0);
    });
    // A shut-down that fails makes the run an error, reported in the closing paragraph.
    EXPECT_EQ(status, 2);
    EXPECT_EQ(log.front(), "     started 1");
    EXPECT_TRUE(testkit::has_line(log, "     started 2"));
    EXPECT_FALSE(testkit::has_line(log, "     started 3"));
    const Lines tail = {"     shut 1", "", "     Could not shut down GANTO files correctly",
                        "     *** ERROR ABORT in subroutine PROG", "     done", ""};
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(tail.size()), log.end()), tail);
}

}  // namespace
}  // namespace ganto
