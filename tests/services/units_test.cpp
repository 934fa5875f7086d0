// Writing text units: many lines in one call go out as they stand, in the order of what else is written to
// the unit, and a failed write is reported and kept.
#include <gtest/gtest.h>

#include <string>

#include "ganto/units.hpp"
#include "support/test_support.hpp"

namespace ganto {
namespace {

using namespace testkit;

TEST(UnitWrite, ManyLinesAsTheyStandInOrder) {
    TempDir dir;
    const std::string path = dir.file("lines.txt");
    ASSERT_EQ(unit_open(50, path, UnitMode::write_new), IO_OK);
    EXPECT_EQ(unit_write_line(50, "before"), IO_OK);
    EXPECT_EQ(unit_write(50, " 1 2 3\n 4 5 6\n"), IO_OK);
    EXPECT_EQ(unit_write(50, ""), IO_OK);
    EXPECT_EQ(unit_write_line(50, "after"), IO_OK);
    ASSERT_EQ(unit_close(50), IO_OK);
    EXPECT_EQ(read_file(path), "before\n 1 2 3\n 4 5 6\nafter\n");
    EXPECT_EQ(unit_write_failure(50), IO_OK);
}

TEST(UnitWrite, FailuresAreReportedAndKept) {
    // A unit that is not open.
    EXPECT_EQ(unit_write(51, "a\n"), IO_BAD_UNIT);
    EXPECT_EQ(unit_write_failure(51), IO_BAD_UNIT);
    // A device with no room: lines longer than the stream's buffer fail in the call itself.
    ASSERT_EQ(unit_open(52, "/dev/full", UnitMode::write_existing), IO_OK);
    const std::string many(1 << 16, 'x');
    EXPECT_NE(unit_write(52, many + "\n" + many + "\n"), IO_OK);
    EXPECT_NE(unit_write_failure(52), IO_OK);
    unit_close(52);
}

}  // namespace
}  // namespace ganto
