// Runtime services: the log and its messages, the end of a run, terminal questions, environment values and
// logical names, dates and times, and text and number helpers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

#include "ganto/parms3.hpp"
#include "ganto/text.hpp"

namespace ganto {

// ---- The log, messages and the end of a run ----

// The log unit; chooses the log (standard output, or the new file named by LOGFILE) on the first call.
// A log file that cannot be created (an existing one included) ends the process with status 2, reported
// on standard output only, without a closing paragraph.
int initlog3(std::string_view caller);
// The highest free text unit from 99 down to 10; ends the process with status 2 when none is free.
int junit();
// One log line: five blanks and the message without its trailing blanks; then a flush.
void zumsg2(std::string_view msg);
void zumesg(std::string_view msg);
// The lines as log lines, in order, and one flush after the last.
void zuparag(std::span<const std::string> lines);
// Flushes the unit's output.
void zuflush(int unit);
// Starts the library if needed (start_library); logs a blank line and the message at its full length.
void perror(std::string_view msg);
// A warning paragraph of four lines.
void zuwarn(std::string_view caller, int jdate, int jtime, std::string_view msg);
// Shuts the library down (shut_library), logs the closing paragraph, closes the text units and ends the
// process with the status (outside 0 to 255: 2; 0 becomes 2 when files, units or the log lost data).
[[noreturn]] void zuexit(std::string_view caller, int jdate, int jtime, std::string_view msg, int status);
// Fatal: zuexit with status 2 (the run ends); otherwise a warning.
void zuerr(std::string_view caller, int jdate, int jtime, std::string_view msg, bool fatal);
// A status of the library's own, outside every netCDF status and errno: a check of the library refused
// what netCDF read (an attribute of more values than its field holds, say), where netCDF itself reported
// nothing. It is reported as a refusal, with no netCDF status.
inline constexpr int REFUSED_BY_LIBRARY = INT32_MIN;
// Reports a netCDF failure in the log and aborts the dataset; returns. A REFUSED_BY_LIBRARY status is
// reported as zurefuse reports it.
void zuabort(std::string_view fname, int ncid, int ierr, std::string_view msg);
// The same for a refusal of the library's own, which netCDF did not report: the message alone, with no
// netCDF status; then the dataset is aborted when ncid is one.
void zurefuse(int ncid, std::string_view msg);
// A warning block written straight to the log: two empty lines, ">>> WARNING in subroutine ROUTINE <<<",
// the lines (five blanks in front of each), then `closing` empty lines; one flush at the end.
void log_warning_block(std::string_view routine, std::span<const std::string> lines, int closing = 2);
inline void log_warning_block(std::string_view routine, std::initializer_list<std::string> lines, int closing = 2) {
    log_warning_block(routine, std::span<const std::string>(lines.begin(), lines.size()), closing);
}
// The same for NUL-terminated strings and plain integers (zuerrc with fatal non-zero ends the run).
void zuerrc(const char* caller, int jdate, int jtime, const char* msg, int fatal);
void zumesgc(const char* msg);
void zuwarnc(const char* caller, int jdate, int jtime, const char* msg);

// The exit status a process ends with: 0 stays 0, 1 to 255 stay, anything else becomes 2.
constexpr int exit_status(int status) { return (status >= 0 && status <= 255) ? status : 2; }

// ---- The library above the services ----

// The file layer hands the services the routines that start the library (answering the log unit) and shut
// it down (true when every file closed cleanly), so that the log reaches them without depending on the
// layer above it. It does so as it is loaded, through a LibraryHooks object of its own.
void set_library_hooks(int (*start)(), bool (*shut)());
struct LibraryHooks {
    LibraryHooks(int (*start)(), bool (*shut)()) { set_library_hooks(start, shut); }
};
// Starts the library if needed and answers the log unit; in a program without a file layer, the log unit
// alone, chosen if need be (caller names the chooser's failure report).
int start_library(std::string_view caller);
// Shuts the library down; true without a file layer (nothing to shut).
bool shut_library();

// ---- Terminal questions ----

// Writes the prompt to the log without ending the line and reads one answer line from standard input
// into answer (blank-padded); "!" starts a comment. End of input ends the run with status 1.
void zuprompt(std::string_view prompt, std::span<char> answer, int& iostat);
// A yes-or-no question with a default; with PROMPTFLAG no, the default is taken without asking.
// Ends the run: a bad PROMPTFLAG value (status 2, at the first call); end of input (status 1); the fifth
// failed answer (an unreadable one: the read's status; an unrecognised one: 2).
bool getyn(std::string_view question, bool dflt);

// ---- Environment values and logical names ----

// Typed lookups with a default. Status: 0 used; 1 unreadable (warning); -1 empty; -2 undefined;
// 2 outside [lo, hi] (bounded lookups).
bool envyn(std::string_view name, std::string_view desc, bool dflt, int& status);
int32_t envint(std::string_view name, std::string_view desc, int32_t dflt, int& status);
int32_t benvint(std::string_view name, std::string_view desc, int32_t lo, int32_t hi, int32_t dflt, int& status);
float envreal(std::string_view name, std::string_view desc, float dflt, int& status);
float benvreal(std::string_view name, std::string_view desc, float lo, float hi, float dflt, int& status);
double envdble(std::string_view name, std::string_view desc, double dflt, int& status);
double benvdble(std::string_view name, std::string_view desc, double lo, double hi, double dflt, int& status);
void envstr(std::string_view name, std::string_view desc, std::string_view dflt, std::span<char> value,
            int& status);

// Workers of the typed lookups, on NUL-terminated text.
int envync(const char* name, const char* desc, int dflt, int* status);
int32_t envintc(const char* name, const char* desc, int32_t dflt, int* status);
float envrealc(const char* name, const char* desc, float dflt, int* status);
double envdblec(const char* name, const char* desc, double dflt, int* status);
void envstrc(const char* name, const char* desc, const char* dflt, char* value, int* status, int vlen);

// Converters between blank-padded and NUL-terminated text.
void name2cstr(std::string_view source, std::span<char> target);
void fstr2cstr(std::string_view source, std::span<char> target);
void cstr2fstr(const char* source, std::span<char> target);

// Puts NAME=VALUE into the environment (trailing blanks removed from both).
bool setenvvar(std::string_view name, std::string_view value);
// The environment value of the logical name, or the name itself when undefined, blank-padded.
void nameval(std::string_view lname, std::span<char> value);
// Deletes the file; 0 on success, else the failure status (-1) after a warning.
int rmfile(std::string_view path);
// Reads a list of up to nmax names from one environment value ("A,B C" or "LIST:A,B").
bool strlist(std::string_view name, std::string_view desc, int nmax, int& count, std::span<Text<NAMELEN3>> list);
// The whole value behind a logical name (the name itself, as passed, when undefined); the name ends at
// its first blank.
std::string logical_value(std::string_view lname);
// The path of a value by the one path rule: the value without its trailing blanks, inner blanks kept.
// False (path untouched) when it is longer than PATHLEN3 characters.
bool checked_path(std::string_view value, std::string& path);
// The path behind a logical name (its value, or the name itself when undefined) by the same rule.
bool logical_path(std::string_view lname, std::string& path);
// Opens the sequential text file named by the logical name; its unit, or -1. Starts the library at the
// first call (start_library).
int getefile(std::string_view lname, bool rdonly, bool fmtted, std::string_view caller);

// ---- Dates and times ----

// The current UTC date and time. A clock that cannot be read ends the process at once with status 2,
// logging nothing and shutting nothing down.
void getdttime(int& jdate, int& jtime);
void nextime(int& jdate, int& jtime, int jstep);
int secsdiff(int adate, int atime, int zdate, int ztime);
int time2sec(int jtime);
int sec2time(int secs);
int currec(int jdate, int jtime, int sdate, int stime, int tstep, int& cdate, int& ctime);
int jstep3(int jdate, int jtime, int sdate, int stime, int tstep);
void lasttime(int sdate, int stime, int tstep, int nrecs, int& edate, int& etime);
// Texts of 10, 14 and 24 characters.
std::string hhmmss(int jtime);
std::string mmddyy(int jdate);
std::string dt2str(int jdate, int jtime);

// ---- Text and number helpers ----

// Position 1..n of the first entry of list equal to name (trailing blanks do not count), 0 when none.
template <class List>
int index1(std::string_view name, int n, const List& list) {
    const int count = n < static_cast<int>(std::size(list)) ? n : static_cast<int>(std::size(list));
    for (int i = 0; i < count; ++i) {
        if (same_text(name, std::string_view(list[static_cast<std::size_t>(i)]))) return i + 1;
    }
    return 0;
}
// Position 1..n of the first entry equal to key, 0 when none.
int indexint1(int key, int n, std::span<const int> list);
int32_t str2int(std::string_view text);
float str2real(std::string_view text);
void upcase(std::span<char> text);
void downcase(std::span<char> text);
int lblank(std::string_view text);
// A blank and a line feed: put inside a message, it breaks the message into two log lines.
std::string_view crlf();
int32_t gcd(int32_t p, int32_t q);
int32_t lcm(int32_t p, int32_t q);
void fixfield(std::span<char> field);
float keyval(std::string_view key);
void keystr(std::string_view key, std::span<char> value);

// ---- Small texts that messages share ----

// The text in double quotes, as passed (trailing blanks kept), and without its trailing blanks.
std::string quoted(std::string_view text);
std::string quoted_trimmed(std::string_view text);
// A date and time as messages show them: the date right-aligned in 9 columns, ":", the time as 6 digits.
std::string date_time_text(int jdate, int jtime);
// "Path longer than 512 characters", the start of every refusal of a long path.
std::string path_too_long();
// Text for a log line, which never carries zero bytes: those of a field never written show as blanks.
std::string log_text(std::string_view text);
// The value of a logical name without its volatile mark: " -v" or " -V" marks a file synchronised after
// every write, and the value ends at the first mark. marked says whether there was one.
std::string without_volatile_mark(std::string value, bool& marked);

// A switch or setting read at the first call of a routine: first() is true once, at that call.
class FirstCall {
public:
    bool first() {
        if (done_) return false;
        done_ = true;
        return true;
    }

private:
    bool done_ = false;
};

}  // namespace ganto
