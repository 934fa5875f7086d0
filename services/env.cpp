// Environment values and logical names: typed lookups with a default and a status, each logged in one
// line; logical names resolved to their values; variables put into the environment; files deleted; lists
// of names read from one value; sequential text files opened by logical name.
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "ganto/numfmt.hpp"
#include "ganto/services.hpp"
#include "ganto/units.hpp"

namespace ganto {

namespace {

// Longest environment name taken from a caller's text.
constexpr std::size_t MAX_ENV_NAME = 65534;
// Longest lookup log line: what a line buffer of 65,544 bytes holds besides its closing zero byte. A
// longer line (a value of tens of thousands of characters) is cut here.
constexpr std::size_t MAX_LOOKUP_LINE = 65543;
// Length of the value that strlist reads at least (a longer value is read whole).
constexpr std::size_t LIST_VALUE_LEN = 65535;

// The log unit getefile writes its reports to; taken from the library's start-up on the first call.
FirstCall efile_first;
int efile_logunit = -1;

bool is_white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The environment name in a caller's text: up to its first white-space character (or zero byte), at
// most MAX_ENV_NAME characters. A blank-padded name loses its padding; a leading blank gives "".
std::string env_name(std::string_view text) {
    std::size_t n = 0;
    const std::size_t limit = std::min(text.size(), MAX_ENV_NAME);
    while (n < limit && !is_white(text[n]) && text[n] != '\0') ++n;
    return std::string(text.substr(0, n));
}

// The text as a C string would carry it: up to its first zero byte, trailing blanks kept.
std::string c_text(std::string_view text) { return std::string(text.substr(0, text.find('\0'))); }

// A lookup line, cut to the line limit.
std::string bounded(std::string line) {
    if (line.size() > MAX_LOOKUP_LINE) line.resize(MAX_LOOKUP_LINE);
    return line;
}

void log_lookup(const std::string& line) { zumesgc(bounded(line).c_str()); }

// An unreadable value: a warning paragraph with the worker's name as the caller.
void warn_lookup(const char* worker, const std::string& line) { zuerrc(worker, 0, 0, bounded(line).c_str(), 0); }

std::string fmt_G(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%G", v);
    return buf;
}

// The first 16 characters of a value, as the bad-value texts show it.
std::string first16(const char* v) { return std::string(v, strnlen(v, 16)); }

std::string name_of(const char* name) { return name != nullptr ? name : ""; }

// The environment value of a lookup, classified: nullptr when undefined; "" when empty.
const char* lookup(const char* name) { return std::getenv(name != nullptr ? name : ""); }

// Writes the lines to the log unit, each without its trailing blanks, then flushes: a failed write
// shows at the latest in the flush. Returns the first failing status, or IO_OK.
int write_log(std::initializer_list<std::string> lines) {
    for (const std::string& l : lines) {
        const int st = unit_write_line(efile_logunit, trim_blanks(l));
        if (st != IO_OK) return st;
    }
    return unit_flush(efile_logunit);
}

// The report on a failed write of getefile's own log lines.
void report_log_failure(int st) {
    ganto::perror("ERROR writing log message.");
    write_log({"", " I/O status:" + fmt_int(st, 7), ""});
}

// A path getefile refuses: the report, and -1 (or the log failure's -1).
int refuse_path(std::string_view why, std::string_view lname) {
    const int st = write_log({"", " ERROR: " + std::string(why) + " for file: " + std::string(trim_blanks(lname)), ""});
    if (st != IO_OK) report_log_failure(st);
    return -1;
}

}  // namespace

// ---- Workers on NUL-terminated text ----

namespace {

// What tells one kind of typed lookup from another: the texts of its log lines, how a value is read and
// how a value is shown. Each line is "Value for", the name and the kind's text, then the value it shows.
// The texts' irregular blanks and punctuation (";returning", "default :", the double's "Value for  ") are
// the system's own and are kept exactly as they are.
template <class T>
struct LookupKind {
    const char* worker;       // the caller of the bad-value warning
    const char* used;         // before the name of a used value
    const char* undefined;    // after the name, before the default
    const char* empty;        // after the name, before the default
    const char* unreadable;   // after the name, before the value's first 16 characters
    const char* unread_dflt;  // after those, before the default
    bool echoes_value;        // the used line shows the value as given, then " returning " and the value read
    std::optional<T> (*read)(const char* value);
    std::string (*show)(T value);
};

// The one skeleton of every typed lookup: undefined (-2), empty (-1), unreadable (1, a warning) or used
// (0), each logged in one line.
template <class T>
T typed_lookup(const LookupKind<T>& kind, const char* name, T dflt, int* status) {
    int local = 0;
    int& st = status != nullptr ? *status : local;
    const std::string nm = name_of(name);
    const char* v = lookup(name);
    if (v == nullptr) {
        log_lookup("Value for " + nm + kind.undefined + kind.show(dflt));
        st = -2;
        return dflt;
    }
    if (v[0] == '\0') {
        log_lookup("Value for " + nm + kind.empty + kind.show(dflt));
        st = -1;
        return dflt;
    }
    const std::optional<T> value = kind.read(v);
    if (!value) {
        warn_lookup(kind.worker, "Value for " + nm + kind.unreadable + first16(v) + kind.unread_dflt + kind.show(dflt));
        st = 1;
        return dflt;
    }
    log_lookup(kind.used + nm + ":  " + (kind.echoes_value ? std::string(v) + " returning " : "") + kind.show(*value));
    st = 0;
    return *value;
}

// strtod of a value: the number, whether at least one character was taken, and whether it lay beyond the
// range of a double.
struct RealText {
    double value;
    bool read;
    bool out_of_range;
};

RealText read_real(const char* v) {
    char* end = nullptr;
    errno = 0;
    const double d = std::strtod(v, &end);
    return {d, end != v, errno == ERANGE};
}

std::string show_G(double v) { return fmt_G(v); }

// Yes or no: the first character, or the second after a ".", in either case.
constexpr LookupKind<int> YES_NO = {
    "envync", "Value for ", " not defined;returning default:   ", " defined but empty; returning default :  ",
    " not T,F,Y, or N : '", "', returning defaultval    ", true,
    [](const char* v) -> std::optional<int> {
        char c = v[0] == '.' ? v[1] : v[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == 'T' || c == 'Y') return 1;
        if (c == 'F' || c == 'N') return 0;
        return std::nullopt;
    },
    [](int yes) { return std::string(yes != 0 ? "TRUE" : "FALSE"); },
};

constexpr LookupKind<int32_t> INTEGER = {
    "envintc", "Value for ", " not defined; returning default:  ", " defined but empty; returning default :  ",
    " not an integer : '", "', returning default  ", false,
    [](const char* v) -> std::optional<int32_t> {
        char* end = nullptr;
        errno = 0;
        const long r = std::strtol(v, &end, 10);
        // A number outside the 32-bit range is not taken: it has no 32-bit value.
        if (end == v || errno == ERANGE || r < INT32_MIN || r > INT32_MAX) return std::nullopt;
        return static_cast<int32_t>(r);
    },
    [](int32_t value) { return std::to_string(value); },
};

constexpr LookupKind<float> REAL = {
    "envrealc", "Value for ", " not defined; returning default :  ", " defined but empty; returning default :  ",
    " not a real : '", "', returning default   ", false,
    [](const char* v) -> std::optional<float> {
        const RealText r = read_real(v);
        // A number beyond the range of a float is not taken: it would become infinite. That includes one
        // beyond the range of a double, which strtod gives as an infinity; an infinity written as such
        // ("inf") is a value given, and is taken.
        const bool overflow = std::isinf(r.value) ? r.out_of_range : std::fabs(r.value) >= REAL32_OVERFLOW;
        if (!r.read || overflow) return std::nullopt;
        return static_cast<float>(r.value);
    },
    [](float value) { return show_G(value); },
};

constexpr LookupKind<double> DOUBLE = {
    "envdblec", "Value for  ", " not defined;returning default :  ", " defined but empty; returning default :  ",
    " not a double : '", "', returning default:  ", false,
    [](const char* v) -> std::optional<double> {
        const RealText r = read_real(v);
        // A finite number beyond the range of a double is not taken.
        if (!r.read || (r.out_of_range && std::isinf(r.value))) return std::nullopt;
        return r.value;
    },
    show_G,
};

// A bounded front's answer: the worker's when it did not use the value; the default, with status 2, when
// the value lies outside [lo, hi] (NaN does).
template <class T>
T bounded_answer(T value, T lo, T hi, T dflt, int& status) {
    if (status != 0) return value;
    if (!(lo <= value && value <= hi)) {
        status = 2;
        return dflt;
    }
    return value;
}

}  // namespace

int envync(const char* name, const char* /*desc*/, int dflt, int* status) {
    return typed_lookup(YES_NO, name, dflt, status);
}

int32_t envintc(const char* name, const char* /*desc*/, int32_t dflt, int* status) {
    return typed_lookup(INTEGER, name, dflt, status);
}

float envrealc(const char* name, const char* /*desc*/, float dflt, int* status) {
    return typed_lookup(REAL, name, dflt, status);
}

double envdblec(const char* name, const char* /*desc*/, double dflt, int* status) {
    return typed_lookup(DOUBLE, name, dflt, status);
}

// The value buffer holds vlen characters: at most vlen are copied, followed by a zero byte when there is
// room for one.
void envstrc(const char* name, const char* /*desc*/, const char* dflt, char* value, int* status, int vlen) {
    int local = 0;
    int& st = status != nullptr ? *status : local;
    const std::size_t cap = (value != nullptr && vlen > 0) ? static_cast<std::size_t>(vlen) : 0;
    const std::string nm = name_of(name);
    const char* v = lookup(name);
    std::string line;
    const char* source = nullptr;
    if (v != nullptr && v[0] != '\0') {
        st = 0;
        source = v;
        line = "Value for " + nm + ":  '";
    } else {
        st = v == nullptr ? -2 : -1;
        source = dflt != nullptr ? dflt : "";
        line = "Value for " + nm +
               (v == nullptr ? " not defined; returning defaultval ':  '" : " defined but empty; returning default:  '");
    }
    const std::size_t n = strnlen(source, cap);
    if (n > 0) std::memcpy(value, source, n);
    if (n < cap) value[n] = '\0';
    // The line is bounded before the copied text joins it: a huge value costs no huge line.
    line.append(source, std::min(n, MAX_LOOKUP_LINE));
    line += "'";
    log_lookup(line);
}

// ---- Typed lookups on blank-padded text ----

bool envyn(std::string_view name, std::string_view /*desc*/, bool dflt, int& status) {
    return envync(env_name(name).c_str(), "", dflt ? 1 : 0, &status) != 0;
}

int32_t envint(std::string_view name, std::string_view /*desc*/, int32_t dflt, int& status) {
    return envintc(env_name(name).c_str(), "", dflt, &status);
}

int32_t benvint(std::string_view name, std::string_view desc, int32_t lo, int32_t hi, int32_t dflt, int& status) {
    return bounded_answer(envint(name, desc, dflt, status), lo, hi, dflt, status);
}

float envreal(std::string_view name, std::string_view /*desc*/, float dflt, int& status) {
    return envrealc(env_name(name).c_str(), "", dflt, &status);
}

float benvreal(std::string_view name, std::string_view desc, float lo, float hi, float dflt, int& status) {
    return bounded_answer(envreal(name, desc, dflt, status), lo, hi, dflt, status);
}

double envdble(std::string_view name, std::string_view /*desc*/, double dflt, int& status) {
    return envdblec(env_name(name).c_str(), "", dflt, &status);
}

double benvdble(std::string_view name, std::string_view desc, double lo, double hi, double dflt, int& status) {
    return bounded_answer(envdble(name, desc, dflt, status), lo, hi, dflt, status);
}

void envstr(std::string_view name, std::string_view /*desc*/, std::string_view dflt, std::span<char> value,
            int& status) {
    const int vlen = value.size() > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(value.size());
    std::vector<char> buf(static_cast<std::size_t>(vlen) + 1, '\0');
    envstrc(env_name(name).c_str(), "", c_text(dflt).c_str(), buf.data(), &status, vlen);
    cstr2fstr(buf.data(), value);
}

// ---- Converters ----

void name2cstr(std::string_view source, std::span<char> target) {
    if (target.empty()) return;
    const std::size_t limit = target.size() >= 2 ? std::min(source.size(), target.size() - 2) : 0;
    std::size_t n = 0;
    while (n < limit && !is_white(source[n])) {
        target[n] = source[n];
        ++n;
    }
    target[n] = '\0';
    target.back() = '\0';
}

void fstr2cstr(std::string_view source, std::span<char> target) {
    if (target.empty()) return;
    const std::size_t n = std::min(source.size(), target.size() - 1);
    std::copy_n(source.data(), n, target.data());
    target[n] = '\0';
}

void cstr2fstr(const char* source, std::span<char> target) {
    const std::size_t n = source != nullptr ? strnlen(source, target.size()) : 0;
    std::copy_n(source != nullptr ? source : "", n, target.data());
    std::fill(target.begin() + static_cast<std::ptrdiff_t>(n), target.end(), ' ');
}

// ---- Logical names, the environment, files ----

// setenv copies the text, so nothing has to be kept alive here. It refuses an empty name (all blanks
// before trimming) and a name holding "=", which would set another variable than the one named.
bool setenvvar(std::string_view name, std::string_view value) {
    const std::string n = c_text(trim_blanks(name));
    const std::string v = c_text(trim_blanks(value));
    errno = 0;
    if (::setenv(n.c_str(), v.c_str(), 1) == 0) return true;
    if (errno == ENOMEM) zumesgc("SETENVVAR:  malloc() failure");
    return false;
}

// The whole value behind a logical name, or the name itself (as passed) when it is not defined. The
// name ends at its first blank.
std::string logical_value(std::string_view lname) {
    std::string_view key = lname.substr(0, std::min(lname.find(' '), MAX_ENV_NAME));
    key = key.substr(0, key.find('\0'));
    const char* v = std::getenv(std::string(key).c_str());
    return v != nullptr ? std::string(v) : std::string(lname);
}

void nameval(std::string_view lname, std::span<char> value) { put_text(value, logical_value(lname)); }

bool checked_path(std::string_view value, std::string& path) {
    const std::string_view p = trim_blanks(value);
    if (p.size() > static_cast<std::size_t>(PATHLEN3)) return false;
    path.assign(p);
    return true;
}

bool logical_path(std::string_view lname, std::string& path) { return checked_path(logical_value(lname), path); }

int rmfile(std::string_view path) {
    std::string p;
    if (!checked_path(path, p)) {
        zuwarnc("RMFILE", 0, 0, (path_too_long() + "; file not deleted").c_str());
        return -1;
    }
    // A zero byte would end the path early and name another file.
    if (p.find('\0') != std::string::npos) {
        zuwarnc("RMFILE", 0, 0, "Path holds a zero byte; file not deleted");
        return -1;
    }
    errno = 0;
    const int st = ::unlink(p.c_str());
    if (st == 0) return 0;
    const char* text = errno != 0 ? std::strerror(errno) : nullptr;
    zuwarnc("RMFILE", 0, 0, text != nullptr && text[0] != '\0' ? text : "Error unlinking file");
    return st;
}

bool strlist(std::string_view name, std::string_view desc, int nmax, int& count, std::span<Text<NAMELEN3>> list) {
    // The buffer holds the whole value, so that no name is lost at its end.
    const char* raw = std::getenv(env_name(name).c_str());
    const std::size_t len = std::max(LIST_VALUE_LEN, raw != nullptr ? std::strlen(raw) : 0);
    std::string value(len, ' ');
    int status = 0;
    envstr(name, desc, " ", value, status);
    if (status != 0) {
        zumsg2("Could not get environment variable \"" + std::string(name) + "\"");
        count = 0;
        return false;
    }

    value.erase(0, value.find_first_not_of(' '));  // left-adjusted, blank-padded to its length again
    value.resize(len, ' ');
    std::string head = value.substr(0, 5);
    upcase(head);
    std::size_t pos = head == "LIST:" ? 5 : 0;

    // The caller's capacity, bounded by the list it gave.
    const int cap = std::max(0, std::min(nmax, static_cast<int>(std::min<std::size_t>(list.size(), INT_MAX))));
    bool bad = false;
    for (int n = 1; n <= cap; ++n) {
        pos += static_cast<std::size_t>(lblank(std::string_view(value).substr(pos)));
        if (pos >= len) {
            count = n - 1;
            return !bad && count > 0;
        }
        const std::size_t sep = value.find_first_of(", ", pos);
        const std::size_t stop = sep == std::string::npos ? len : sep;
        const std::string_view item = trim_blanks(std::string_view(value).substr(pos, stop - pos));
        if (!item.empty() && item.size() <= static_cast<std::size_t>(NAMELEN3)) {
            list[static_cast<std::size_t>(n - 1)] = item;
        } else {
            bad = true;
        }
        pos = sep == std::string::npos ? len : sep + 1;
    }
    count = cap;
    // More names than the capacity: anything but blanks left over.
    if (pos < len && value.find_first_not_of(' ', pos) != std::string::npos) return false;
    return !bad && count > 0;
}

int getefile(std::string_view lname, bool rdonly, bool fmtted, std::string_view /*caller*/) {
    // On this platform formatted and unformatted sequential files are opened alike.
    (void)fmtted;
    if (efile_first.first()) efile_logunit = start_library("GETEFILE");

    std::string path;
    if (!logical_path(lname, path)) {
        return refuse_path("path longer than" + fmt_int(PATHLEN3, 4) + " characters", lname);
    }
    if (path.find('\0') != std::string::npos) return refuse_path("path holds a zero byte", lname);
    const std::string name(trim_blanks(lname));

    const int exists = file_exists(path);
    if (exists < 0) {
        zumesg("GETEFILE:  Error" + fmt_int(-exists, 11) + "  inquiring about " + std::string(lname));
        zumesg("Path-name: " + path);
        return -1;
    }

    int st = IO_OK;
    if (rdonly && exists == 0) {
        st = write_log({"", " ERROR: input file not found: " + name, " " + path, ""});
        if (st != IO_OK) report_log_failure(st);
        return -1;
    }
    if (!rdonly && exists == 1) {
        st = write_log({"", " WARNING: output file already exists: " + name, " " + path, ""});
        if (st != IO_OK) {
            report_log_failure(st);
            return -1;
        }
    }

    const int unit = junit();
    st = unit_open(unit, path, rdonly ? UnitMode::read_existing : UnitMode::write_any);
    if (st != IO_OK) {
        ganto::perror("ERROR: file not opened successfully");
        const int wst = write_log({"", " " + name + ":" + path, " I/O status:  " + fmt_int(st, 7), ""});
        if (wst != IO_OK) report_log_failure(wst);
        return -1;
    }

    st = write_log({"",
                    "     File \"" + name + (rdonly ? "\" opened for input on unit:" : "\" opened for output on unit:") +
                        fmt_int(unit, 4),
                    "     " + path, ""});
    if (st != IO_OK) {
        // The caller gets no unit, so none may stay open behind it.
        unit_close(unit);
        report_log_failure(st);
        return -1;
    }
    return unit;
}

}  // namespace ganto
