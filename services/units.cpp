#include "ganto/units.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

namespace ganto {

namespace {

std::array<std::FILE*, LAST_UNIT + 1> open_units{};
// The first failed write or flush of each unit since it was opened (unit 6 included): a caller that does
// not look at every status, like the log, can still learn at the end of the run that data were lost.
std::array<int, LAST_UNIT + 1> write_failures{};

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

int unit_open(int unit, const std::string& path, UnitMode mode) {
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

int read_line_from(std::FILE* f, std::string& line) {
    line.clear();
    errno = 0;
    for (;;) {
        const int ch = std::fgetc(f);
        if (ch == EOF) {
            if (std::ferror(f)) {
                const int st = errno_status();
                std::clearerr(f);
                return st;
            }
            return line.empty() ? IO_END : IO_OK;  // a last line without a line end still counts
        }
        if (ch == '\n') return IO_OK;
        line.push_back(static_cast<char>(ch));
    }
}

}  // namespace

int unit_read_line(int unit, std::string& line) {
    std::FILE* f = unit == STDOUT_UNIT ? nullptr : stream_of(unit);
    if (f == nullptr) return IO_BAD_UNIT;
    return read_line_from(f, line);
}

int unit_rewind(int unit) {
    std::FILE* f = stream_of(unit);
    if (f == nullptr) return IO_BAD_UNIT;
    errno = 0;
    return std::fseek(f, 0, SEEK_SET) == 0 ? IO_OK : errno_status();
}

int file_exists(const std::string& path) {
    struct stat st {};
    errno = 0;
    if (::stat(path.c_str(), &st) == 0) return 1;
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return -errno_status();
}

int read_stdin_line(std::string& line) { return read_line_from(stdin, line); }

bool interactive_terminal() { return ::isatty(0) == 1 && ::isatty(1) == 1; }

}  // namespace ganto
