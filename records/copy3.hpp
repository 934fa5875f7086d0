// What copy3 asks of the rest of the library while a copy is under way: its correction must change
// neither of the two files, by the rules at copy3 in ganto/records.hpp. Every routine that changes an open
// file or its slot asks change_refused first, close3 asks close_refused, and open3 asks open_refused before
// it opens an existing file for writing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ganto {

// The two slots of a copy, from its start to its end; copies may nest (a correction may copy other files).
// Each slot counts as the copy's for as long as it holds the file it held when the copy began.
class CopyUnderWay {
public:
    CopyUnderWay(int from, int to);
    ~CopyUnderWay();
    CopyUnderWay(const CopyUnderWay&) = delete;
    CopyUnderWay& operator=(const CopyUnderWay&) = delete;

    // Whether the output's slot still holds the open file it held when the copy began: neither closed
    // nor taken by another file since (a shut-down from inside the correction closes it).
    bool output_kept() const;

private:
    std::size_t copy_;  // which copy, from 0
};

// For its scope, the correction of the innermost copy under way runs.
class CorrectionRunning {
public:
    CorrectionRunning();
    ~CorrectionRunning();
    CorrectionRunning(const CorrectionRunning&) = delete;
    CorrectionRunning& operator=(const CorrectionRunning&) = delete;

private:
    std::size_t copy_;  // which copy, from 1; 0 for none
    bool was_;
};

// Whether a change to the open file of slot fid, or to the slot itself, must be refused by those rules.
// When it must, the caller's warning (caller, date and time) says why; nothing has been written.
bool change_refused(int fid, std::string_view caller, int jdate = 0, int jtime = 0);

// Whether close3 of slot fid must be refused by those rules; when it must, close3's warning says why.
bool close_refused(int fid);

// Whether an open for writing of the file at path, under the logical name, must be refused by those rules;
// when it must, open3's warning says why.
bool open_refused(const std::string& path, std::string_view lname);

}  // namespace ganto
