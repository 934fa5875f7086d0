// Tiny netCDF fixtures for the file tests: the CDL text of a valid file of any file type, with hooks to
// drop or replace any attribute, variable or value, turned into a .nc file by ncgen. Also the helpers that
// those tests share: the log cut into the sections of its cases, the child's own comparisons and the facts
// it reports on standard output (each checked with the place or the fact that failed), the entry of a
// file made from the current description, and a count of the process's open file descriptors.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ganto/parms3.hpp"
#include "support/test_support.hpp"

namespace ganto::testkit {

// A data variable of a fixture.
struct FixtureVar {
    std::string name;
    std::string type = "float";  // CDL type: int, float or double
    std::string units = "ppmV";
    std::string desc{};
    // GRDATT3 only: the extra attributes, name and CDL value; "natts" counts them.
    std::vector<std::pair<std::string, std::string>> extra{};
};

// A file that follows the header convention. Every line that carries an attribute or declares a variable
// has a key: ":NAME" for a global attribute, "VAR:NAME" for an attribute of a variable, "VAR" for the
// declaration of a variable (with all of its attributes), "dim NAME" for a dimension and "data VAR" for the
// values of a variable (only TFLAG has values unless they are set). A dictionary (DCTNRY3) has the
// dictionary's dimensions and variables instead, whatever vars holds, and "records" entries (FLAG and
// FNAME have values).
struct Fixture {
    int ftype = GRDDED3;
    int ncols = 4, nrows = 3, nlays = 2, nthik = 1;
    int sdate = 2020001, stime = 0, tstep = 10000;
    int records = 0;  // records of TFLAG data along an unlimited "TSTEP"
    int gdtyp = 2;
    double p_alp = 30, p_bet = 60, p_gam = -90, xcent = -90, ycent = 40;
    double xorig = -24000, yorig = -18000, xcell = 12000, ycell = 12000;
    int vgtyp = 1;
    float vgtop = 5000;
    std::string gdnam = "TESTGRID";
    std::string exec_id = "fixture run";
    std::string upnam = "FIXPROG";
    int cdate = 2020100, ctime = 123456, wdate = 2020101, wtime = 654321;
    std::vector<std::string> filedesc = {"A fixture file", "made by the tests"};
    std::vector<std::string> history = {"fixture history"};
    std::vector<FixtureVar> vars = {{"O3", "float", "ppmV", "ozone"}, {"NO2", "float", "ppmV", "nitrogen dioxide"}};
    std::map<std::string, std::optional<std::string>> edits;
    std::vector<std::string> extra_lines;  // added to the variables section, after the data variables

    // The value after "=" of the keyed line (without the closing " ;"), or the whole declaration of a
    // variable or dimension; the line is added at the end of its section when the file has no such key.
    Fixture& set(const std::string& key, const std::string& value);
    // Leaves the keyed line out.
    Fixture& drop(const std::string& key);

    // The levels: NLAYS + 1 values from 1 down.
    std::vector<float> levels() const;
    int layer_size() const;  // values in one layer of one variable's record
    int vars_count() const { return static_cast<int>(vars.size()); }

    std::string cdl() const;
    // Writes the file with ncgen in the format given as ncgen's -k names it; throws when ncgen fails.
    void write(const std::string& path, const std::string& format = "classic") const;
};

// A CDL text constant: the text in double quotes, blank-padded (or cut) to len characters when len > 0.
std::string cdl_text(const std::string& text, int len = 0);
// The text blank-padded or cut to len characters.
std::string padded(const std::string& text, std::size_t len);

// Writes the CDL text as a netCDF file with ncgen (classic format unless told); throws when ncgen fails.
void cdl_to_nc(const std::string& cdl, const std::string& path, const std::string& format = "classic");
// The header of a netCDF file as ncdump -h shows it, without its first line (which names the file).
std::string ncdump_header(const std::string& path);

// The log's lines cut at the marker lines "     @@ LABEL" that a child writes before each case: the lines
// after each marker, up to the next one, by label.
using Sections = std::map<std::string, std::vector<std::string>>;
Sections log_sections(const std::vector<std::string>& log);
// The marker of a case, written to the log by the child (through zumsg2); mark_case writes it.
std::string case_marker(const std::string& label);
void mark_case(const std::string& label);

// Child side: logs the outcome of one of the child's own comparisons (through zumsg2, so that it falls into
// its case's section): "verified LABEL", or "MISMATCH LABEL at FILE:LINE". Returns ok.
bool verify(const std::string& label, bool ok, SourceLocation where = SourceLocation::current());
// Parent side: no comparison of the child failed, and each of the labels was verified. A failure names the
// caller's line too.
void expect_verified(const Lines& log, const Lines& labels, SourceLocation where = SourceLocation::current());

// The lines that begin with prefix.
Lines with_prefix(const Lines& lines, const std::string& prefix);
// Parent side: the wanted lines appear in the log in this order (other lines may come between them). A
// failure names the caller's line too.
void expect_in_order(const Lines& log, const Lines& wanted, SourceLocation where = SourceLocation::current());

// Small helpers of the expected texts: a text in brackets (its blanks shown), a real number with 9
// significant digits, and two runs of lines one after the other.
std::string bracketed(std::string_view text);
std::string num(double value);
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b);

// Facts that a child reports on standard output, one "@ KEY=VALUE" line each (a zero byte shown as \0, a
// line end as \n); other lines are ignored.
using Facts = std::map<std::string, std::string>;
void report_fact(const std::string& key, const std::string& value);
Facts read_facts(const std::string& out);
// Parent side: the child reported each wanted fact with its value. A failure lists every fact that is
// missing or differs, with what the child reported and what was wanted.
::testing::AssertionResult holds_facts(const Facts& got, const Facts& want);

// The number of file descriptors this process has open.
int open_fd_count();

// Fills slot fid as if a netCDF file made from the current description were open in it under lname; starts
// the library first.
void entry_from_description(int fid, std::string_view lname);

// A child run of file operations: its exit status, its log, the log's case sections and its facts.
struct LoggedRun {
    int status = -1;
    std::vector<std::string> log;
    Sections sections;
    Facts facts;
};
// Runs body in a child whose log is a fresh file in the folder, with EXECUTION_ID set to "test run" and
// SCENFILE and GANTO_CHECK_HEADERS unset, after the settings (NAME, VALUE) are put into the environment.
// The library is started first, and the header-check switches are read, so that their log lines come
// before the first case.
LoggedRun run_logged(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& env,
                     const std::function<void()>& body);

}  // namespace ganto::testkit
