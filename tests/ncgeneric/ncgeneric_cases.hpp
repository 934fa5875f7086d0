// What the tests of the generic netCDF module share: cases run in one child process with a fresh log,
// each checked for its own verdict and for the exact log lines it wrote, and small readers of files
// through the netCDF C API.
#pragma once

#include <gtest/gtest.h>
#include <netcdf.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace ganto::ncgeneric_tests {

using testkit::Lines;

// A case: its label, its body (run in the child; true when the child's own checks held) and the lines it
// must log, in full and in this order, each without the five blanks of a log line.
struct Case {
    std::string label;
    std::function<bool()> body;
    Lines lines;
};

// netCDF's text for a status as the module logs it.
inline std::string lib(int status) { return std::string(std::string_view(nc_strerror(status)).substr(0, 80)); }

// Runs setup and then the cases in one child whose log is a fresh file in the folder, and checks every
// case: its verdict, and that it logged exactly its lines. Answers the facts the child reported
// (testkit::report_fact), for the caller to compare.
inline testkit::Facts expect_cases(const testkit::TempDir& dir, const std::vector<Case>& cases,
                                   const std::function<void()>& setup = {}) {
    const std::string log_path = dir.file("run.log");
    std::filesystem::remove(log_path);
    const testkit::ChildResult r = testkit::run_child([&] {
        // A log chosen before the child (by a call of the parent that logged) would take the lines away.
        testkit::require(bstate3.LOGUNIT < 0);
        ::setenv("LOGFILE", log_path.c_str(), 1);
        if (setup) setup();
        for (const Case& c : cases) {
            testkit::mark_case(c.label);
            const bool ok = c.body();
            testkit::mark_case("end " + c.label);
            testkit::verify(c.label, ok);
        }
    });
    EXPECT_EQ(r.status, 0) << "the child ended early";
    testkit::Sections sections = testkit::log_sections(testkit::read_lines(log_path));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Lines want;
        for (const std::string& l : c.lines) want.push_back(l.empty() ? l : "     " + l);
        EXPECT_EQ(sections[c.label], want);
        EXPECT_EQ(sections["end " + c.label], Lines{"     verified " + c.label});
    }
    return testkit::read_facts(r.out);
}

// Facts of a file read through the netCDF C API: the length of a dimension (-1 when it cannot be read).
inline long long dim_length(const std::string& path, const std::string& dim) {
    int ncid = -1, dimid = -1;
    std::size_t len = 0;
    if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR) return -1;
    const bool ok = nc_inq_dimid(ncid, dim.c_str(), &dimid) == NC_NOERR && nc_inq_dimlen(ncid, dimid, &len) == NC_NOERR;
    nc_close(ncid);
    return ok ? static_cast<long long>(len) : -1;
}

// A path of exactly 512 characters in the folder, whose own folders exist.
inline std::string path_of_512(const testkit::TempDir& dir) {
    const std::string folder = dir.path() + "/" + std::string(200, 'a') + "/" + std::string(200, 'b');
    std::filesystem::create_directories(folder);
    return folder + "/" + std::string(512 - folder.size() - 1, 'c');
}

// The whole content of the file (empty when it cannot be read).
inline std::string bytes_of(const std::string& path) { return testkit::read_file(path).value_or(""); }

}  // namespace ganto::ncgeneric_tests
