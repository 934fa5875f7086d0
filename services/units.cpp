#include "ganto/units.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ganto/services.hpp"

namespace ganto {

namespace {

std::array<std::FILE*, LAST_UNIT + 1> open_units{};
// The first failed write or flush of each unit since it was opened (unit 6 included): a caller that does
// not look at every status, like the log, can still learn at the end of the run that data were lost.
std::array<int, LAST_UNIT + 1> write_failures{};

// What a reader's messages name: the path a unit was opened on, and the number of the line being read
// since the unit was opened or rewound; the same for standard input.
struct LineSource {
    std::string where;
    int64_t line = 0;
};
std::array<LineSource, LAST_UNIT + 1> sources{};
LineSource stdin_source{"standard input", 0};

std::FILE* stream_of(int unit) {
    if (unit == STDOUT_UNIT) return stdout;
    if (unit < FIRST_UNIT || unit > LAST_UNIT) return nullptr;
    return open_units[static_cast<std::size_t>(unit)];
}

int errno_status() {
    const int e = errno;
    return (e > 0 && e <= 255) ? e : IO_ERROR;
}

// Keeps the first failing status of a write or flush of the unit; returns the status.
int noted(int unit, int status) {
    if (status != IO_OK && unit >= 0 && unit <= LAST_UNIT) {
        int& first = write_failures[static_cast<std::size_t>(unit)];
        if (first == IO_OK) first = status;
    }
    return status;
}

}  // namespace

void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The null device opened the wrong way round: the descriptor is taken, and every transfer on it
        // fails as on the closed descriptor it stands for.
        const int held_fd = ::open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY) | O_NOCTTY);
        if (held_fd >= 0 && held_fd != fd) {
            ::dup2(held_fd, fd);
            ::close(held_fd);
        }
    }
}

int unit_open(int unit, const std::string& path, UnitMode mode) {
    hold_standard_descriptors();
    if (unit < FIRST_UNIT || unit > LAST_UNIT || open_units[static_cast<std::size_t>(unit)] != nullptr) {
        return IO_BAD_UNIT;
    }
    const char* how = "r";
    switch (mode) {
        case UnitMode::read_existing: how = "r"; break;
        case UnitMode::write_new: how = "wx"; break;
        case UnitMode::write_any: how = "w"; break;
        case UnitMode::write_existing: how = "r+"; break;
    }
    errno = 0;
    std::FILE* f = std::fopen(path.c_str(), how);
    if (f == nullptr) return errno_status();
    open_units[static_cast<std::size_t>(unit)] = f;
    write_failures[static_cast<std::size_t>(unit)] = IO_OK;
    sources[static_cast<std::size_t>(unit)] = {"\"" + path + "\"", 0};
    return IO_OK;
}

int unit_close(int unit) {
    if (unit < FIRST_UNIT || unit > LAST_UNIT) return IO_BAD_UNIT;
    std::FILE* f = open_units[static_cast<std::size_t>(unit)];
    if (f == nullptr) return IO_BAD_UNIT;
    open_units[static_cast<std::size_t>(unit)] = nullptr;
    errno = 0;
    return std::fclose(f) == 0 ? IO_OK : errno_status();
}

bool unit_is_open(int unit) { return stream_of(unit) != nullptr; }

int unit_flush(int unit) {
    std::FILE* f = stream_of(unit);
    if (f == nullptr) return noted(unit, IO_BAD_UNIT);
    errno = 0;
    return noted(unit, std::fflush(f) == 0 ? IO_OK : errno_status());
}

int unit_write_failure(int unit) {
    if (unit < 0 || unit > LAST_UNIT) return IO_BAD_UNIT;
    return write_failures[static_cast<std::size_t>(unit)];
}

int unit_write(int unit, std::string_view text) {
    std::FILE* f = stream_of(unit);
    if (f == nullptr) return noted(unit, IO_BAD_UNIT);
    errno = 0;
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) {
        return noted(unit, errno_status());
    }
    return IO_OK;
}

int unit_write_line(int unit, std::string_view text) {
    const int st = unit_write(unit, text);
    if (st != IO_OK) return st;
    std::FILE* f = stream_of(unit);
    errno = 0;
    return noted(unit, std::fputc('\n', f) == EOF ? errno_status() : IO_OK);
}

namespace {

// The end of the stream, or a failed read: the read's status.
int end_of_input(std::FILE* f, bool line_begun) {
    if (std::ferror(f)) {
        const int st = errno_status();
        std::clearerr(f);
        return st;
    }
    return line_begun ? IO_OK : IO_END;  // a last line without a line end still counts
}

int read_line_from(std::FILE* f, std::size_t keep, std::string& line, LineSource& source, std::string_view caller) {
    line.clear();
    errno = 0;
    ++source.line;
    // The characters kept, one at a time: zero bytes are kept as they are.
    while (line.size() < std::max<std::size_t>(keep, 1)) {
        const int ch = std::getc(f);
        if (ch == EOF) return end_of_input(f, !line.empty());
        if (ch == '\n') return IO_OK;
        line.push_back(static_cast<char>(ch));
    }
    // The rest of the line a buffer at a time, never further than one character past the longest line,
    // into a buffer filled with a byte other than the line end first: a line end found in it was read,
    // whatever zero bytes the line holds.
    std::array<char, 4096> rest;
    for (auto length = static_cast<int64_t>(line.size());;) {
        const int64_t room = std::min(static_cast<int64_t>(rest.size() - 1), MAX_LINE_LENGTH + 1 - length);
        rest.fill('x');
        if (std::fgets(rest.data(), static_cast<int>(room + 1), f) == nullptr) return end_of_input(f, true);
        if (std::memchr(rest.data(), '\n', static_cast<std::size_t>(room)) != nullptr || std::feof(f)) return IO_OK;
        length += room;  // no line end and no end of input: the buffer is full
        if (length > MAX_LINE_LENGTH) {
            zuexit(caller, 0, 0,
                   "Line " + std::to_string(source.line) + " is longer than " + std::to_string(MAX_LINE_LENGTH) +
                       " characters: " + source.where,
                   2);
        }
    }
}

}  // namespace

int unit_read_line(int unit, std::size_t keep, std::string& line, std::string_view caller) {
    std::FILE* f = unit == STDOUT_UNIT ? nullptr : stream_of(unit);
    if (f == nullptr) return IO_BAD_UNIT;
    return read_line_from(f, keep, line, sources[static_cast<std::size_t>(unit)], caller);
}

int unit_rewind(int unit) {
    std::FILE* f = stream_of(unit);
    if (f == nullptr) return IO_BAD_UNIT;
    errno = 0;
    if (std::fseek(f, 0, SEEK_SET) != 0) return errno_status();
    if (unit >= FIRST_UNIT) sources[static_cast<std::size_t>(unit)].line = 0;
    return IO_OK;
}

int file_exists(const std::string& path) {
    struct stat st {};
    errno = 0;
    if (::stat(path.c_str(), &st) == 0) return 1;
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return -errno_status();
}

int read_stdin_line(std::size_t keep, std::string& line, std::string_view caller) {
    return read_line_from(stdin, keep, line, stdin_source, caller);
}

bool interactive_terminal() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

}  // namespace ganto
