// What open3 knows of the file it created, and the removal of that file, at the very moments at which
// another program acts on the output's path: right after netCDF has created or opened the file, as the
// removal moves the path's file aside, and as it unlinks it. The program is linked with the linker's wrap
// of those calls (tests/CMakeLists.txt), so that a hook of the test runs inside them, in every build.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backends/netcdf_direct.hpp"
#include "backends/storage.hpp"
#include "ganto/files.hpp"
#include "ganto/records.hpp"
#include "ganto/services.hpp"
#include "ganto/state3.hpp"
#include "support/description.hpp"
#include "support/ncfixture.hpp"
#include "support/test_support.hpp"

namespace {

// What another program does, and when. Each hook runs once, on the call about the output's path.
struct Hooks {
    std::string path;                          // the output's path
    std::function<void()> after_library;       // after netCDF has created or opened the path
    std::function<void()> before_move_aside;   // as the path's file is moved aside: before the first try,
    std::function<void()> after_move_aside;    // and after the move
    std::function<bool()> at_unlink;           // at the unlink of the file moved aside: true, the unlink fails
};
Hooks hooks;

void run_once(std::function<void()>& hook) {
    if (!hook) return;
    const std::function<void()> h = std::move(hook);
    hook = nullptr;
    h();
}

bool about_path(const char* path) { return path != nullptr && !hooks.path.empty() && hooks.path == path; }

}  // namespace

extern "C" {
int __real_nc__create(const char* path, int cmode, size_t initialsz, size_t* chunksizehintp, int* ncidp);
int __real_nc__open(const char* path, int mode, size_t* chunksizehintp, int* ncidp);
int __real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags);
int __real_unlink(const char* path);

int __wrap_nc__create(const char* path, int cmode, size_t initialsz, size_t* chunksizehintp, int* ncidp) {
    const int st = __real_nc__create(path, cmode, initialsz, chunksizehintp, ncidp);
    if (about_path(path)) run_once(hooks.after_library);
    return st;
}

int __wrap_nc__open(const char* path, int mode, size_t* chunksizehintp, int* ncidp) {
    const int st = __real_nc__open(path, mode, chunksizehintp, ncidp);
    if (about_path(path)) run_once(hooks.after_library);
    return st;
}

int __wrap_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned int flags) {
    const bool aside = about_path(oldpath);
    if (aside) run_once(hooks.before_move_aside);
    const int st = __real_renameat2(olddirfd, oldpath, newdirfd, newpath, flags);
    const int saved = errno;
    if (aside && st == 0) run_once(hooks.after_move_aside);
    errno = saved;
    return st;
}

int __wrap_unlink(const char* path) {
    if (path != nullptr && std::strstr(path, ".ganto-removing-") != nullptr && hooks.at_unlink) {
        const std::function<bool()> h = std::move(hooks.at_unlink);
        hooks.at_unlink = nullptr;
        if (h()) {
            errno = EPERM;
            return -1;
        }
    }
    return __real_unlink(path);
}
}

namespace ganto {
namespace {

using namespace testkit;

struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const Identity&) const = default;
};

std::optional<Identity> identity_at(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    return Identity{st.st_dev, st.st_ino};
}

// Whether the process has a descriptor open on the file.
bool descriptor_on(const Identity& file) {
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        struct stat st {};
        if (::stat(fd.path().c_str(), &st) == 0 && Identity{st.st_dev, st.st_ino} == file) return true;
    }
    return false;
}

// The file at path as a fact: "nothing", "created" (a netCDF file: only the created files are), or its text.
std::string what_is_at(const std::string& path) {
    const std::optional<std::string> text = read_file(path);
    if (!text) return "nothing";
    return text->starts_with("CDF") ? "created" : *text;
}

// A file of another program, written in the path's folder and moved to the path in one step, as a writer
// that replaces its output does.
void put_file(const std::string& path, const std::string& text) {
    const std::string beside = (std::filesystem::path(path).parent_path() / ".theirs").string();
    write_file(beside, text);
    require(std::rename(beside.c_str(), path.c_str()) == 0);
}

// netCDF's own descriptor tells the file it created or opened: a file that another program moves to the
// path right after is never taken for it, neither by the note that the copy guard compares nor by the
// removal of a created file.
TEST(LibraryFileNote, IsTheFileThatNetcdfCreatedOrOpened) {
    TempDir dir;
    struct Case {
        std::string label;
        int status;
        bool existing;
    };
    const std::vector<Case> cases = {
        {"created", FSNEWFILE3, false},
        {"opened for writing", FSREADWRITE3, true},
        {"opened read-only", FSREADONLY3, true},
    };
    const LoggedRun run = run_logged(dir.path(), {}, [&] {
        Description{}.apply();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const std::string path = dir.file("out" + std::to_string(i) + ".nc");
            require(setenvvar("OUT", path));
            if (c.existing) require(open3("OUT", FSNEWFILE3, "TESTPROG") && close3("OUT"));
            std::optional<Identity> library;
            hooks.path = path;
            hooks.after_library = [&] {
                library = identity_at(path);
                put_file(path, "another program's file");
            };
            mark_case(c.label);
            require(open3("OUT", c.status, "TESTPROG") && library.has_value());
            const std::optional<FileIdentity> noted = slot_file(name2fid("OUT"));
            report_fact(c.label + " noted",
                        noted ? (Identity{noted->device, noted->inode} == *library ? "netCDF's file" : "another file")
                              : "nothing");
            if (c.existing) {
                require(close3("OUT"));
            } else {
                report_fact(c.label + " removed", close_and_remove_created("OUT") ? "yes" : "no");
            }
            report_fact(c.label + " at path", what_is_at(path));
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const Case& c : cases) {
        want[c.label + " noted"] = "netCDF's file";
        want[c.label + " at path"] = "another program's file";
    }
    want["created removed"] = "no";
    EXPECT_TRUE(holds_facts(run.facts, want));
    EXPECT_TRUE(has_line(run.sections.at("created"), "     The file at " + dir.file("out0.nc") +
                                                         " is not the one its open created; it is not removed"));
}

// The direct transfers of a slot go to the file that netCDF created or opened, never to a file that another
// program moves to the path right after (another run of the same job, whose output has the same layout):
// that file stays as it was through a write of records large enough to move directly, which netCDF then
// makes in the library's own file.
TEST(LibraryFileNote, DirectTransfersGoToTheFileNetcdfHasOpen) {
    TempDir dir;
    struct Case {
        std::string label;
        int status;
        bool existing;
    };
    const std::vector<Case> cases = {{"created", FSNEWFILE3, false}, {"opened for writing", FSREADWRITE3, true}};
    const Description d{GRDDED3, 200, 150, 2, 1, 10000, {{"O3"}, {"NO2"}}};
    const LoggedRun run = run_logged(dir.path(), {}, [&] {
        const std::vector<float> step(200 * 150 * 2 * 2, 1.5f);
        // Another run's output of the same description, before it wrote a step.
        const std::string theirs = dir.file("theirs.nc");
        require(setenvvar("THEIRS", theirs));
        d.apply();
        require(open3("THEIRS", FSNEWFILE3, "TESTPROG") && close3("THEIRS"));
        const std::string their_bytes = read_file(theirs).value();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            const std::string path = dir.file("out" + std::to_string(i) + ".nc");
            require(setenvvar("OUT", path));
            d.apply();
            if (c.existing) require(open3("OUT", FSNEWFILE3, "TESTPROG") && close3("OUT"));
            hooks.path = path;
            hooks.after_library = [&] {
                write_file(path + ".theirs", their_bytes);
                require(std::rename((path + ".theirs").c_str(), path.c_str()) == 0);
            };
            d.apply();
            require(open3("OUT", c.status, "TESTPROG"));
            const long before = direct_transfer_count();
            require(write3("OUT", "ALL", d.sdate, d.stime, step.data()));
            report_fact(c.label + " moved directly", direct_transfer_count() > before ? "yes" : "no");
            std::vector<float> got(step.size(), 0.0f);
            report_fact(c.label + " read back", read3("OUT", "ALL", ALLLAYERS3, d.sdate, d.stime, got.data()) &&
                                                        got == step
                                                    ? "the step"
                                                    : "not the step");
            require(close3("OUT"));
            report_fact(c.label + " at path", read_file(path).value_or("") == their_bytes ? "theirs, as it was"
                                                                                          : "changed");
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const Case& c : cases) {
        want[c.label + " moved directly"] = "no";
        want[c.label + " read back"] = "the step";
        want[c.label + " at path"] = "theirs, as it was";
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
}

// A descriptor on the created file is held past its close until the removal has decided, so that its inode
// cannot be handed to another file: a program that removes the closed file and writes one of its own at
// the path before the removal looks (ext4 would give it the freed inode) keeps its file.
TEST(CreatedFileRemoval, InodeOfTheClosedFileIsNeverAnotherFiles) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> kinds = {{"netCDF", ""}, {"native binary", "BIN:"}};
    const LoggedRun run = run_logged(dir.path(), {}, [&] {
        Description{}.apply();
        for (const auto& [label, prefix] : kinds) {
            const std::string path = dir.file(label);
            require(setenvvar("OUT", prefix + path));
            require(open3("OUT", FSNEWFILE3, "TESTPROG"));
            hooks.path = path;
            hooks.before_move_aside = [&, label = label] {
                const std::optional<Identity> closed = identity_at(path);
                require(closed.has_value());
                report_fact(label + " held", descriptor_on(*closed) ? "yes" : "no");
                require(::unlink(path.c_str()) == 0);
                // New files in the folder until one is given the closed file's inode, within a bound.
                for (int k = 0; k < 50; ++k) {
                    write_file(path, "another program's file");
                    if (identity_at(path) == closed) break;
                    require(std::rename(path.c_str(), (path + "-spare" + std::to_string(k)).c_str()) == 0);
                }
                if (identity_at(path) != closed) write_file(path, "another program's file");
            };
            report_fact(label + " removed", close_and_remove_created("OUT") ? "yes" : "no");
            report_fact(label + " at path", read_file(path).value_or("nothing"));
        }
    });
    ASSERT_EQ(run.status, 0);
    Facts want;
    for (const auto& [label, prefix] : kinds) {
        want[label + " held"] = "yes";
        want[label + " removed"] = "no";
        want[label + " at path"] = "another program's file";
    }
    EXPECT_TRUE(holds_facts(run.facts, want));
}

// The descriptor held on a created file goes with the file's slot, by a close or a shut-down alike, so that
// none outlives its file's slot.
TEST(CreatedFileRemoval, NoDescriptorOutlivesTheFilesSlot) {
    TempDir dir;
    const std::vector<std::pair<std::string, std::string>> kinds = {{"netCDF", ""}, {"native binary", "BIN:"}};
    const LoggedRun run = run_logged(dir.path(), {}, [&] {
        for (const bool shut : {false, true}) {
            for (const auto& [label, prefix] : kinds) {
                const std::string path = dir.file(label + (shut ? " shut" : " closed"));
                require(setenvvar("OUT", prefix + path));
                Description{}.apply();
                require(open3("OUT", FSNEWFILE3, "TESTPROG"));
                const std::optional<Identity> made = identity_at(path);
                require(made.has_value() && descriptor_on(*made));
                require(shut ? shut3() : close3("OUT"));
                report_fact(label + (shut ? " after the shut-down" : " after the close"),
                            descriptor_on(*made) ? "held" : "none");
            }
        }
    });
    ASSERT_EQ(run.status, 0);
    EXPECT_TRUE(holds_facts(run.facts, {{"netCDF after the close", "none"},
                                        {"native binary after the close", "none"},
                                        {"netCDF after the shut-down", "none"},
                                        {"native binary after the shut-down", "none"}}));
}

// A file that the removal has moved aside and does not remove (the created file whose unlink fails, or
// another program's file) goes back to the path; where it cannot, since yet another file has taken the
// path, it lies beside the path under a name that begins with the output's own file name, which the log
// gives. No move replaces a file: neither one left under an aside name earlier nor the one that took the
// path.
TEST(CreatedFileRemoval, FileMovedAsideAndNotRemovedGoesBackOrLiesBesideThePath) {
    TempDir dir;
    enum class AtUnlink { removes, fails, fails_path_taken };  // taken by a third file, then the unlink fails
    struct Case {
        std::string label;
        std::string name;         // the output's file name
        bool earlier_aside;       // a file lies under the first aside name already
        bool theirs_before_move;  // another program's file replaces the created file before the move aside
        bool third_after_move;    // a third file takes the path after the move aside
        AtUnlink unlink;          // the unlink of the file moved aside
        std::string at_path;      // what is at the path afterwards
        std::vector<std::pair<int, std::string>> aside;  // aside names by number, and what lies under them
        std::string line;  // the log's line, {PATH} standing for the path and {ASIDE} for the last aside name
    };
    const std::string lies_aside =
        "Could not remove {PATH}, which its open created; it is now at {ASIDE} since another file has taken the path";
    const std::vector<Case> cases = {
        {"unlink fails", "a.nc", false, false, false, AtUnlink::fails, "created", {},
         "Could not remove {PATH}, which its open created; it is back at its path"},
        {"unlink fails, path taken", "b.nc", false, false, false, AtUnlink::fails_path_taken, "a third file",
         {{0, "created"}}, lies_aside},
        {"unlink fails, path and aside name taken", "c.nc", true, false, false, AtUnlink::fails_path_taken,
         "a third file", {{0, "left by an earlier removal"}, {1, "created"}}, lies_aside},
        {"long name, unlink fails, path taken", std::string(250, 'n'), false, false, false,
         AtUnlink::fails_path_taken, "a third file", {{0, "created"}}, lies_aside},
        {"another's file, path taken", "d.nc", false, true, true, AtUnlink::removes, "a third file",
         {{0, "another program's file"}},
         "The file at {PATH} is not the one its open created; it is not removed, and is now at {ASIDE} since "
         "another file has taken the path"},
    };
    // The aside name of the output's file name, by number: the name cut to leave room for the rest.
    auto aside_name = [](const std::string& name, int pid, int k) {
        const std::string suffix = ".ganto-removing-" + std::to_string(pid) + "-" + std::to_string(k);
        return name.substr(0, std::min(name.size(), NAME_MAX - suffix.size())) + suffix;
    };
    const LoggedRun run = run_logged(dir.path(), {}, [&] {
        Description{}.apply();
        report_fact("pid", std::to_string(::getpid()));
        for (const Case& c : cases) {
            const std::string folder = dir.file(std::to_string(&c - cases.data()));
            std::filesystem::create_directory(folder);
            const std::string path = folder + "/" + c.name;
            require(setenvvar("OUT", path));
            require(open3("OUT", FSNEWFILE3, "TESTPROG"));
            if (c.earlier_aside) {
                write_file(folder + "/" + aside_name(c.name, ::getpid(), 0), "left by an earlier removal");
            }
            if (c.theirs_before_move) put_file(path, "another program's file");
            hooks.path = path;
            if (c.third_after_move) hooks.after_move_aside = [&] { put_file(path, "a third file"); };
            if (c.unlink != AtUnlink::removes) {
                hooks.at_unlink = [&] {
                    if (c.unlink == AtUnlink::fails_path_taken) put_file(path, "a third file");
                    return true;
                };
            }
            mark_case(c.label);
            report_fact(c.label + " removed", close_and_remove_created("OUT") ? "yes" : "no");
            report_fact(c.label + " at path", what_is_at(path));
            for (const auto& f : std::filesystem::directory_iterator(folder)) {
                const std::string name = f.path().filename().string();
                if (name != c.name) report_fact(c.label + " beside: " + name, what_is_at(f.path().string()));
            }
        }
    });
    ASSERT_EQ(run.status, 0);
    ASSERT_TRUE(run.facts.contains("pid"));
    const int pid = std::stoi(run.facts.at("pid"));
    for (const Case& c : cases) {
        const std::string folder = dir.file(std::to_string(&c - cases.data()));
        const std::string path = folder + "/" + c.name;
        Facts want = {{c.label + " removed", "no"}, {c.label + " at path", c.at_path}};
        std::string aside;
        for (const auto& [k, what] : c.aside) {
            want[c.label + " beside: " + aside_name(c.name, pid, k)] = what;
            aside = folder + "/" + aside_name(c.name, pid, k);
        }
        Facts got;
        for (const auto& [key, value] : run.facts) {
            if (key.starts_with(c.label + " ")) got[key] = value;
        }
        EXPECT_EQ(got, want) << c.label;
        std::string line = "     " + c.line;
        line.replace(line.find("{PATH}"), 6, path);
        if (const std::size_t at = line.find("{ASIDE}"); at != std::string::npos) line.replace(at, 7, aside);
        EXPECT_TRUE(has_line(run.sections.at(c.label), line)) << c.label << ": " << line;
    }
}

}  // namespace
}  // namespace ganto
