// What the open targets share: the file that holds each input, under a logical name set once, and the
// bound on the record buffer that a description read from the input may ask for.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ganto/fdesc3.hpp"
#include "ganto/parms3.hpp"

namespace ganto::fuzz {

// Records larger than this are not read: the buffer would be allocated from the file's own counts.
constexpr int64_t MAX_RECORD_WORDS = int64_t{4} << 20;

inline std::string& input_path() {
    static std::string path;
    return path;
}

inline void remove_input() { ::unlink(input_path().c_str()); }

// Makes the input file, named from tag, and sets lname to prefix and its path; the file goes at exit. It
// lives under TMPDIR, so that a run that ends in a crash leaves it where it was asked.
inline void make_input(const char* lname, const char* tag, const std::string& prefix) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/" + tag + "-XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) std::abort();
    ::close(fd);
    input_path() = tmpl;
    std::atexit(remove_input);
    ::setenv(lname, (prefix + tmpl).c_str(), 1);
}

// Replaces the input file's bytes with the input.
inline void write_input(const uint8_t* data, std::size_t size) {
    const int fd = ::open(input_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w <= 0) std::abort();
        done += static_cast<std::size_t>(w);
    }
    ::close(fd);
}

// Words that a read of the description may put into the caller's buffer: a record header of header_per_row
// words for each row, one for each column and two more, then the largest block of values of one variable
// at all layers as doubles, `records` times. -1 when out of bounds.
inline int64_t record_words(const Bdesc3& d, int64_t header_per_row, int64_t records) {
    const int64_t c = d.NCOLS, n = d.NROWS, l = std::max(1, d.NLAYS), t = d.NTHIK < 0 ? -int64_t{d.NTHIK} : d.NTHIK;
    if (c < 0 || n < 0 || l > MXLAYERS3 || c > MAX_RECORD_WORDS || n > MAX_RECORD_WORDS || t > MAX_RECORD_WORDS) {
        return -1;
    }
    const int64_t perim = 2 * t * (c + n + 2 * t);
    const int64_t block = std::max({c * n, perim, c, n});
    const int64_t header = header_per_row * n + c + 2;
    if (block > MAX_RECORD_WORDS || header > MAX_RECORD_WORDS) return -1;
    const int64_t words = header + 2 * block * l * records;
    return words > MAX_RECORD_WORDS ? -1 : words;
}

}  // namespace ganto::fuzz
