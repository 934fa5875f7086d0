/*
 * Helpers that the tests share: a temporary folder that removes itself, whole-file reads and
 * writes, splitting text into lines, and running code or a program in a forked child. The child's
 * standard input comes from a temporary file and its standard output goes to another, which the
 * parent reads once the child has ended. Its exit status is mapped to a number. A failed check in
 * a child writes its place to standard error and ends the child with CHECK_FAILED. shown displays
 * text with its control bytes visible.
 */
#include "support/test_support.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ganto::testkit {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the buffer must stay writable and end with
    // those six letters.
    std::string tmpl = (std::filesystem::temp_directory_path() / "ganto-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Errors from the removal are caught in ec, so the destructor never throws.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text);
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives nullopt rather than an empty text.
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::vector<std::string> read_lines(const std::string& path) {
    auto text = read_file(path);
    return text ? split_lines(*text) : std::vector<std::string>{};
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

namespace {

// Feeds stdin_text through a temporary file (no pipe to fill up) and captures output in another.
struct Redirect {
    std::string in_path, out_path;
    // Both files are created and closed at once; an absent or empty stdin_text leaves the input
    // file empty.
    explicit Redirect(const std::optional<std::string>& stdin_text) {
        char in_tmpl[] = "/tmp/ganto-stdin-XXXXXX";
        char out_tmpl[] = "/tmp/ganto-stdout-XXXXXX";
        int in_fd = ::mkstemp(in_tmpl);
        int out_fd = ::mkstemp(out_tmpl);
        if (in_fd < 0 || out_fd < 0) throw std::runtime_error("mkstemp failed");
        if (stdin_text && !stdin_text->empty()) {
            if (::write(in_fd, stdin_text->data(), stdin_text->size()) < 0) throw std::runtime_error("write");
        }
        ::close(in_fd);
        ::close(out_fd);
        in_path = in_tmpl;
        out_path = out_tmpl;
    }
    ~Redirect() {
        ::unlink(in_path.c_str());
        ::unlink(out_path.c_str());
    }
    void attach_in_child(bool with_stderr) const {
        int in_fd = ::open(in_path.c_str(), O_RDONLY);
        int out_fd = ::open(out_path.c_str(), O_WRONLY | O_TRUNC);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        // When with_stderr is set, standard error lands in the same capture file as standard
        // output.
        if (with_stderr) ::dup2(out_fd, 2);
        ::close(in_fd);
        ::close(out_fd);
    }
};

int wait_status(pid_t pid) {
    int st = 0;
    // waitpid is retried until it reports the child, for example after being interrupted by a
    // signal.
    while (::waitpid(pid, &st, 0) < 0) {
    }
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    // A child ended by a signal reports 128 plus the signal number, so signal 9 gives 137.
    if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
    return -1;
}

// Runs child, which must end its process, in a forked child; waits for it and collects what it wrote to
// the standard output of io.
ChildResult run_forked(const Redirect& io, const std::function<void()>& child) {
    // Buffered output is flushed before the fork, so that the child's copy of the buffers cannot
    // print it a second time.
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    // The child must end its own process; returning here would run the parent's code in the child.
    if (pid == 0) child();
    ChildResult r;
    r.status = wait_status(pid);
    r.out = read_file(io.out_path).value_or("");
    return r;
}

}  // namespace

ChildResult run_child(const std::function<void()>& body, const std::optional<std::string>& stdin_text) {
    const Redirect io(stdin_text);
    return run_forked(io, [&] {
        io.attach_in_child(false);
        body();
        // _Exit skips exit handlers and stream flushing, so every stream is flushed first.
        std::fflush(nullptr);
        std::_Exit(0);
    });
}

int run_with_log(const std::string& log_path, std::vector<std::string>& log, const std::function<void()>& body) {
    std::error_code ec;
    // The old log is removed so that the lines read afterwards come only from this run.
    std::filesystem::remove(log_path, ec);
    const ChildResult r = run_child([&] {
        ::setenv("LOGFILE", log_path.c_str(), 1);
        body();
    });
    log = read_lines(log_path);
    return r.status;
}

std::string place(const SourceLocation& where) {
    const std::string file = where.file_name();
    const std::size_t tests = file.rfind("/tests/");
    return (tests == std::string::npos ? file : file.substr(tests + 7)) + ":" + std::to_string(where.line());
}

void require(bool ok, SourceLocation where) {
    if (ok) return;
    const std::string line = "check failed at " + place(where) + "\n";
    std::fflush(nullptr);
    if (::write(2, line.data(), line.size()) < 0) {
        // Nothing more can be said: the status tells the check failed.
    }
    std::_Exit(CHECK_FAILED);
}

std::string shown(const std::string& text) {
    std::string s = "\"";
    for (const char ch : text) {
        // Bytes below 32 are shown as \x and two hex digits, so a line end (10) appears as \x0A.
        if (static_cast<unsigned char>(ch) < 32) {
            static constexpr char hex[] = "0123456789ABCDEF";
            s += "\\x";
            s += hex[(ch >> 4) & 15];
            s += hex[ch & 15];
        } else {
            s += ch;
        }
    }
    return s + "\"";
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

ChildResult run_program(const std::vector<std::string>& argv, const std::vector<std::string>& env_add,
                        const std::optional<std::string>& stdin_text) {
    const Redirect io(stdin_text);
    return run_forked(io, [&] {
        io.attach_in_child(true);
        // putenv keeps the string's pointer, so the strings in env_add must outlive this point;
        // execv follows directly.
        for (const std::string& kv : env_add) ::putenv(const_cast<char*>(kv.c_str()));
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        // Status 127 is reached only when execv fails; args[0] is used as a path, with no search.
        std::_Exit(127);
    });
}

}  // namespace ganto::testkit
