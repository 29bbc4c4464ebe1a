/*
 * Creates and fills the files vdrec writes, and answers free-space and size-limit questions about
 * where they go. While a FolderHandleCache is registered on the current thread, create and
 * createEmpty resolve each name against a held descriptor of its folder, reopening it only when
 * the folder part of the path changes; otherwise whole paths are used. An OutputFile owns one
 * descriptor: write it, set its length, set its times after the last write, then close.
 */
#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string_view>

namespace vdrec::platform {

namespace {

// Per thread, so threads never share a folder descriptor; only the first cache made on a thread is
// registered while it lives.
thread_local FolderHandleCache* folderHandles = nullptr;

}  // namespace

FolderHandleCache::FolderHandleCache() {
    if (folderHandles == nullptr) folderHandles = this;
}

FolderHandleCache::~FolderHandleCache() {
    if (folderHandles == this) folderHandles = nullptr;
    if (folderFd_ >= 0) ::close(folderFd_);
}

int FolderHandleCache::folderOf(const std::string& path, const char*& name) {
    name = path.c_str();
    const size_t slash = path.rfind('/');
    // No slash, or a trailing slash: the whole path is resolved from the current directory.
    if (slash == std::string::npos || slash + 1 == path.size()) return AT_FDCWD;
    // For "/x" the slash is at 0, so the folder is "/" rather than empty; for "d/x" it is "d".
    const std::string_view folder(path.data(), slash == 0 ? 1 : slash);
    // Reused only on an exact match of the folder text: "d/x" then "d/y" open "d" once.
    if (folderFd_ < 0 || folder != folder_) {
        if (folderFd_ >= 0) ::close(folderFd_);
        folder_.assign(folder);
        folderFd_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // name still holds the whole path, so the caller falls back consistently; folderFd_ stays
        // negative, so the next call retries the open.
        if (folderFd_ < 0) return AT_FDCWD;
    }
    name = path.c_str() + slash + 1;
    return folderFd_;
}

int FolderHandleCache::openIn(const std::string& path, int flags) {
    const char* name = nullptr;
    const int folder = folderOf(path, name);
    return ::openat(folder, name, flags, 0644);
}

std::unique_ptr<OutputFile> OutputFile::create(const std::string& path, Mode mode, int& error) {
    // Past the process's file-size limit a write must fail with EFBIG, which the caller reports
    // for that one file, instead of raising SIGXFSZ, which would end the whole save.
    static const bool limitSignalIgnored = std::signal(SIGXFSZ, SIG_IGN) != SIG_ERR;
    (void)limitSignalIgnored;
    int flags = O_RDWR | O_CREAT | O_CLOEXEC;
    // CreateNew fails with EEXIST on any existing name; CreateOrReplace truncates an existing
    // file.
    flags |= mode == Mode::CreateNew ? O_EXCL : O_TRUNC;
    const int fd = folderHandles != nullptr ? folderHandles->openIn(path, flags) : ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    return std::unique_ptr<OutputFile>(new OutputFile(fd));
}

int OutputFile::createEmpty(const std::string& path, std::optional<UnixTime> accessed,
                            std::optional<UnixTime> modified) {
    const char* name = path.c_str();
    // On any fallback in folderOf, name stays the whole path, so folder and name always agree.
    const int folder = folderHandles != nullptr ? folderHandles->folderOf(path, name) : AT_FDCWD;
    // Like O_CREAT | O_EXCL, mknod fails on any existing name, a link included.
    if (::mknodat(folder, name, S_IFREG | 0644, 0) != 0) {
        // Where the file system makes no files by mknod, open and close one.
        if (errno == EEXIST) return errno;
        // Any other mknod failure falls back to create with CreateNew, which still refuses an
        // existing name.
        int error = 0;
        auto file = create(path, Mode::CreateNew, error);
        if (!file) return error;
        error = file->setTimes(accessed, modified);
        const int closed = file->close();
        // A time-setting error is reported ahead of a close error; the file is closed either way.
        return error != 0 ? error : closed;
    }
    // The name was just made a regular file; should it be swapped for a link meanwhile, the
    // link's own times change, never its target's.
    return setFileTimesAt(folder, name, accessed, modified);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

int OutputFile::writeAt(uint64_t offset, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_t done = 0;
    while (done < size) {
        // pwrite may write less than asked; the loop resumes at offset + done and retries after
        // EINTR.
        const ssize_t wrote = ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // A zero-byte write would otherwise loop forever.
        if (wrote == 0) return EIO;
        done += static_cast<size_t>(wrote);
    }
    return 0;
}

int OutputFile::setLength(uint64_t length) { return ::ftruncate(fd_, static_cast<off_t>(length)) == 0 ? 0 : errno; }

int64_t OutputFile::allocatedBytes() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return -1;
    // st_blocks counts 512-byte units whatever the file system's block size.
    return static_cast<int64_t>(info.st_blocks) * 512;
}

int OutputFile::setTimes(std::optional<UnixTime> accessed, std::optional<UnixTime> modified) {
    return setOpenFileTimes(fd_, accessed, modified);
}

int OutputFile::close() {
    const int fd = fd_;
    // Cleared before closing so the destructor never closes the descriptor again, even when close
    // fails.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
}

// A failure to unlink is ignored.
void removeFile(const std::string& path) { ::unlink(path.c_str()); }

int64_t freeSpaceAt(const std::string& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return -1;
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize.
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
}

uint64_t fileSizeLimit() {
    rlimit limit{};
    // An unreadable or unlimited limit reads as UINT64_MAX.
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return UINT64_MAX;
    return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace vdrec::platform
