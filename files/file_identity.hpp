// A file on disk by its identity, device and inode: two names of one file (the same path, hard links to one
// file, descriptors opened on it) have the same identity.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace ganto {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// Whether both identities are known and are one file.
inline bool same_file(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
    return a && b && a->device == b->device && a->inode == b->inode;
}

// The identity of the file open at descriptor fd (fstat); none for a descriptor below 0 or one fstat refuses.
inline std::optional<FileIdentity> file_identity(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

// Whether a path's symbolic link is followed to the file it leads to (stat) or is itself the file (lstat).
enum class FollowLinks { yes, no };

// The identity of the file at path now; none when there is none.
inline std::optional<FileIdentity> file_identity_at(const std::string& path, FollowLinks follow = FollowLinks::yes) {
    struct stat st {};
    const int got = follow == FollowLinks::yes ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (got != 0) return std::nullopt;
    return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace ganto
