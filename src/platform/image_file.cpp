#include "platform/image_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vdrec::platform {

int64_t readFully(ByteSource& source, uint64_t offset, void* buffer, size_t size) {
    auto* out = static_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < size) {
        const int64_t got = source.readAt(offset + done, out + done, size - done);
        if (got < 0) return done > 0 ? static_cast<int64_t>(done) : -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(done);
}

std::unique_ptr<ImageFile> ImageFile::open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return nullptr;
    }
    uint64_t length = static_cast<uint64_t>(info.st_size);
    std::optional<uint64_t> deviceSize;
    if (S_ISBLK(info.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) {
            deviceSize = bytes;
            length = bytes;
        }
    } else if (!S_ISREG(info.st_mode)) {
        // Pipes and sockets cannot be read at positions.
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<ImageFile>(new ImageFile(fd, length, deviceSize));
}

std::optional<FileData> ByteSource::dataFrom(uint64_t) const { return std::nullopt; }

namespace {

// A file cut into more pieces than this is asked directly past them: the map stays a few MiB
// however the file system splits it.
constexpr size_t kMostMappedPieces = size_t{1} << 18;

}  // namespace

std::optional<FileData> ByteSource::mappedDataFrom(uint64_t offset) const {
    const uint64_t end = length();
    if (offset >= end) return dataFrom(offset);
    std::lock_guard lock(dataMapLock_);
    while (dataMapEnd_ <= offset && !dataMapClosed_) {
        const auto data = dataFrom(dataMapEnd_);
        if (data && data->first >= end) {
            dataMapEnd_ = end;
            dataMapClosed_ = true;
            break;
        }
        // A file system that cannot say, an answer that does not move on, or a map grown too long:
        // each question past here goes to the file system.
        if (!data || data->length == 0 || data->first < dataMapEnd_ || dataMap_.size() >= kMostMappedPieces) {
            dataMapClosed_ = true;
            break;
        }
        dataMap_.push_back(*data);
        dataMapEnd_ = data->first + data->length;
    }
    if (offset >= dataMapEnd_) return dataFrom(offset);
    const auto piece =
        std::upper_bound(dataMap_.begin(), dataMap_.end(), offset,
                         [](uint64_t at, const FileData& data) { return at < data.first + data.length; });
    // Only a hole lies between the last piece and the end of the file.
    if (piece == dataMap_.end()) return FileData{end, 0};
    const uint64_t first = std::max(piece->first, offset);
    return FileData{first, piece->first + piece->length - first};
}

ImageFile::~ImageFile() { ::close(fd_); }

std::optional<FileData> ImageFile::dataFrom(uint64_t offset) const {
    // Devices keep no holes; a file's holes are what its file system says.
    if (deviceSize_ || offset >= length_ || offset > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    // The answers are returned, never the file position: reads are positional, so threads may ask at once.
    const off_t data = ::lseek(fd_, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) {
        if (errno == ENXIO) return FileData{length_, 0};
        return std::nullopt;
    }
    const off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    if (hole < data) return std::nullopt;
    const uint64_t first = static_cast<uint64_t>(data);
    const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(hole), length_);
    return FileData{first, end > first ? end - first : 0};
}

int64_t ImageFile::readAt(uint64_t offset, void* buffer, size_t size) {
    if (offset > static_cast<uint64_t>(INT64_MAX)) return 0;
    for (;;) {
        const ssize_t got = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        lastError_.store(errno, std::memory_order_relaxed);
        return -1;
    }
}

const MappedBytes* ImageFile::mapped() const {
    std::call_once(mapOnce_, [this] {
        if (!deviceSize_) mapping_ = mapFile(fd_, length_);
    });
    return mapping_.get();
}

int64_t MemorySource::readAt(uint64_t offset, void* buffer, size_t size) {
    if (offset >= bytes_.size()) return 0;
    const size_t count = std::min<uint64_t>(size, bytes_.size() - offset);
    std::memcpy(buffer, bytes_.data() + offset, count);
    return static_cast<int64_t>(count);
}

std::optional<uint64_t> fileLength(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<uint64_t>(info.st_size);
}

}  // namespace vdrec::platform
