// Loaded into KARVO_LUNTESSIM by the tests (LD_PRELOAD) in the place of another program that changes the
// output's path while the run looks at it and opens it: right after the n-th look at the path (a stat of
// it, whatever it answered), it moves a file to the path or removes the file there, once, and writes a
// mark that says it acted ("0", or the errno of its failure).
//
//   GANTO_RACE_PATH   the path
//   GANTO_RACE_AFTER  n, from 1
//   GANTO_RACE_PUT    the file moved to the path; unset: the file at the path is removed
//   GANTO_RACE_MARK   the mark
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int looks = 0;
bool acted = false;

void after_look(const char* path) {
    const char* target = std::getenv("GANTO_RACE_PATH");
    const char* after = std::getenv("GANTO_RACE_AFTER");
    if (acted || target == nullptr || after == nullptr || path == nullptr || std::strcmp(path, target) != 0) return;
    if (++looks != std::atoi(after)) return;
    acted = true;
    const int saved = errno;  // the caller reads the answer of its own look
    const char* put = std::getenv("GANTO_RACE_PUT");
    const int st = put != nullptr ? std::rename(put, target) : ::unlink(target);
    const std::string result = st == 0 ? "0" : std::to_string(errno);
    if (const char* mark = std::getenv("GANTO_RACE_MARK"); mark != nullptr) {
        if (std::FILE* f = std::fopen(mark, "w")) {
            std::fputs(result.c_str(), f);
            std::fclose(f);
        }
    }
    errno = saved;
}

template <class Stat>
int looked(const char* name, const char* path, Stat* buf) {
    using Fn = int (*)(const char*, Stat*);
    const auto real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
    const int r = real(path, buf);
    after_look(path);
    return r;
}

}  // namespace

extern "C" int stat(const char* path, struct stat* buf) { return looked("stat", path, buf); }
extern "C" int stat64(const char* path, struct stat64* buf) { return looked("stat64", path, buf); }
