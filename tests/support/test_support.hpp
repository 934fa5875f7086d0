// Helpers shared by the tests: temporary folders, log files read back as lines, and running a piece of
// code in a fresh child process (for behaviour that depends on first-call state or ends the process),
// with the checks it cannot go on without.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

namespace ganto::testkit {

using Lines = std::vector<std::string>;

// A fresh folder under the system's temporary folder, removed with everything in it at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The lines of a text file, trailing blanks removed. A missing file gives no lines.
std::vector<std::string> read_lines(const std::string& path);
// The whole content of a file; std::nullopt when it cannot be read.
std::optional<std::string> read_file(const std::string& path);
// Writes text to a file, replacing it.
void write_file(const std::string& path, const std::string& text);
// Splits text into lines, trailing blanks removed (a last line without a line end counts).
std::vector<std::string> split_lines(const std::string& text);

struct ChildResult {
    int status = -1;   // exit status, or 128 + signal number when the child was killed
    std::string out;   // what the child wrote to standard output
};

// Runs body in a forked child with standard input fed from stdin_text (no input at all when it is
// std::nullopt: standard input is then at end) and standard output captured. A body that returns ends the
// child with status 0.
ChildResult run_child(const std::function<void()>& body, const std::optional<std::string>& stdin_text = {});

// The place of a caller: std::source_location where the standard library has it. clang++ 14 with
// libstdc++ 12 has not, and its builtins give the same file and line.
#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
class SourceLocation {
public:
    static constexpr SourceLocation current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
        SourceLocation where;
        where.file_ = file;
        where.line_ = line;
        return where;
    }
    constexpr const char* file_name() const { return file_; }
    constexpr unsigned line() const { return line_; }

private:
    const char* file_ = "";
    unsigned line_ = 0;
};
#endif

// The place of a check, "folder/file.cpp:line" from the tests' own folder on.
std::string place(const SourceLocation& where);

// The status of a child whose check failed (see require).
inline constexpr int CHECK_FAILED = 3;

// Child side: a check that the child cannot go on without. When ok is false the child ends at once with
// status CHECK_FAILED, after a line "check failed at FILE:LINE" on standard error, so that the failure
// names the check and not only a status.
void require(bool ok, SourceLocation where = SourceLocation::current());

// Runs body in a child whose log (LOGFILE) is the fresh file log_path; fills log with its lines (trailing
// blanks removed) and returns the child's exit status. A body that returns ends the child with status 0.
int run_with_log(const std::string& log_path, std::vector<std::string>& log, const std::function<void()>& body);

// A text as test names and messages show it: quoted, control characters as \xNN.
std::string shown(const std::string& text);

// Whether the lines hold this line.
bool has_line(const std::vector<std::string>& lines, const std::string& line);

// Runs a program with arguments, environment additions (NAME=VALUE) and standard input; captures
// standard output and standard error together.
ChildResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env_add,
                        const std::optional<std::string>& stdin_text = {});

}  // namespace ganto::testkit
