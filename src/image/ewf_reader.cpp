#include "image/ewf_reader.h"

#include <libewf.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <thread>

#include "image/header_facts.h"
#include "image/refused_reader.h"
#include "image/wizard_state.h"
#include "platform/byte_reader.h"
#include "platform/text_format.h"

namespace vdrec::image {

namespace {

std::string errorText(libewf_error_t* error) {
    if (error == nullptr) return "unknown error";
    char text[512] = {};
    libewf_error_sprint(error, text, sizeof text);
    libewf_error_free(&error);
    std::string message(text);
    // libewf reports a backtrace, one call per line; the last line names the cause.
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    if (const auto line = message.rfind('\n'); line != std::string::npos) message = message.substr(line + 1);
    return message;
}

std::string hex(const uint8_t* bytes, size_t count) {
    std::string text;
    for (size_t k = 0; k < count; ++k) text += platform::format("%02x", bytes[k]);
    return text;
}

}  // namespace

struct EwfReader::Handle {
    libewf_handle_t* handle = nullptr;
    ~Handle() {
        if (handle == nullptr) return;
        libewf_handle_close(handle, nullptr);
        libewf_handle_free(&handle, nullptr);
    }
};

EwfReader::EwfReader(WizardState& state, platform::UiSink& sink) : ImageReader(state, sink) {}
EwfReader::~EwfReader() = default;

std::unique_ptr<EwfReader::Handle> EwfReader::openHandle(std::string& error) const {
    auto opened = std::make_unique<Handle>();
    libewf_error_t* failure = nullptr;
    if (libewf_handle_initialize(&opened->handle, &failure) != 1) {
        error = errorText(failure);
        return nullptr;
    }
    std::vector<char*> names;
    for (const std::string& segment : segments_) names.push_back(const_cast<char*>(segment.c_str()));
    if (libewf_handle_open(opened->handle, names.data(), static_cast<int>(names.size()), LIBEWF_OPEN_READ, &failure) !=
        1) {
        error = errorText(failure);
        return nullptr;
    }
    return opened;
}

bool EwfReader::readChunks(Handle& handle, uint8_t* out, size_t count, uint64_t offset) const {
    // libewf fills a chunk that is missing, fails its checksum or does not decompress with zeros and counts it
    // as a checksum error: a new error means the bytes are not the media's.
    uint32_t errorsBefore = 0, errorsAfter = 0;
    if (libewf_handle_get_number_of_checksum_errors(handle.handle, &errorsBefore, nullptr) != 1) return false;
    size_t done = 0;
    while (done < count) {
        const ssize_t got = libewf_handle_read_random(handle.handle, out + done, count - done,
                                                      static_cast<off64_t>(offset + done), nullptr);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return libewf_handle_get_number_of_checksum_errors(handle.handle, &errorsAfter, nullptr) == 1 &&
           errorsAfter == errorsBefore;
}

bool EwfReader::openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) {
    if (!source) {
        sink_.message("Invalid handle.");
        return false;
    }
    uint8_t signature[8] = {};
    platform::readFully(*source, 0, signature, sizeof signature);
    const bool ewf2 = std::memcmp(signature, "EVF2", 4) == 0;

    char** names = nullptr;
    int count = 0;
    libewf_error_t* failure = nullptr;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &failure) == 1) {
        segments_.assign(names, names + count);
        libewf_glob_free(names, count, nullptr);
    } else {
        // The glob goes by the segment extension (.E01, .s01, ...); an image renamed otherwise is
        // opened as its one segment, and a missing rest shows below as an incomplete media.
        if (failure != nullptr) libewf_error_free(&failure);
        segments_.assign(1, path);
    }

    // Every segment but the last ends in a "next" section, the last in "done": a set whose last
    // segment found ends in "next" lacks the ones after it. Told here, before libewf reads the chunks
    // it lacks (as zeros).
    if (!ewf2) {
        auto last = platform::ImageFile::open(segments_.back());
        uint8_t section[76] = {};
        if (last && last->length() >= sizeof section &&
            platform::readFully(*last, last->length() - sizeof section, section, sizeof section) ==
                static_cast<int64_t>(sizeof section) &&
            std::memcmp(section, "next", 5) == 0)
            return refuse(platform::format("The EWF image %s is incomplete: the segment file after \"%s\" is missing.",
                                           path.c_str(), segments_.back().c_str()));
    }

    std::string why;
    auto handle = openHandle(why);
    if (!handle) {
        if (ewf2) return refuse(unreadableContainerMessage(path, "an EWF2 (Ex01) image, which libewf cannot read"));
        return refuse(platform::format("The EWF image %s cannot be read: %s.", path.c_str(), why.c_str()));
    }
    size64_t media = 0;
    if (libewf_handle_get_media_size(handle->handle, &media, &failure) != 1)
        return refuse(
            platform::format("The EWF image %s gives no media size: %s.", path.c_str(), errorText(failure).c_str()));
    mediaSize_ = media;

    // Whatever else keeps the media's end from reading (a damaged last segment) is told here too.
    uint8_t last[kSectorSize];
    if (mediaSize_ >= kSectorSize && !readChunks(*handle, last, sizeof last, mediaSize_ - kSectorSize))
        return refuse(platform::format(
            "The EWF image %s does not read to the end of its media: its last chunk is missing or damaged.",
            path.c_str()));

    uint8_t digest[20] = {};
    if (libewf_handle_get_md5_hash(handle->handle, digest, 16, nullptr) == 1) md5_ = hex(digest, 16);
    if (libewf_handle_get_sha1_hash(handle->handle, digest, 20, nullptr) == 1) sha1_ = hex(digest, 20);

    source_ = std::move(source);
    fileLength = static_cast<int64_t>(source_->length());
    idle_.push_back(std::move(handle));
    handles_ = 1;
    // Each handle holds the segments' tables; one per core keeps every core reading.
    handleLimit_ = std::max(2u, std::thread::hardware_concurrency());
    state_.totalSectors = mediaSize_ / kSectorSize;
    return true;
}

std::unique_ptr<EwfReader::Handle> EwfReader::borrow() const {
    std::unique_lock lock(poolLock_);
    for (;;) {
        if (!idle_.empty()) {
            auto handle = std::move(idle_.back());
            idle_.pop_back();
            return handle;
        }
        if (handles_ < handleLimit_) {
            ++handles_;
            lock.unlock();
            // Opened outside the lock: opening reads every segment's tables.
            std::string why;
            auto handle = openHandle(why);
            lock.lock();
            if (handle) return handle;
            // No more handles than those that opened; the others will be given back.
            handleLimit_ = --handles_;
            if (handles_ == 0) return nullptr;
        }
        handleReturned_.wait(lock);
    }
}

void EwfReader::giveBack(std::unique_ptr<Handle> handle) const {
    {
        std::lock_guard lock(poolLock_);
        idle_.push_back(std::move(handle));
    }
    handleReturned_.notify_one();
}

ReadResult EwfReader::read(uint64_t offset, void* buffer, size_t count) const {
    auto* out = static_cast<uint8_t*>(buffer);
    const uint64_t inside = offset < mediaSize_ ? std::min<uint64_t>(count, mediaSize_ - offset) : 0;
    std::memset(out + inside, 0, count - inside);
    ReadResult result{count, inside == count ? ReadResult::Error::None : ReadResult::Error::PastEnd, 0};
    if (inside == 0) return {0, result.error, 0};

    // Waits for a handle when every one is lent, rather than share one between threads.
    std::unique_ptr<Handle> handle = borrow();
    if (!handle) {
        std::memset(out, 0, count);
        return {0, ReadResult::Error::Failed, 0};
    }
    const bool complete = readChunks(*handle, out, inside, offset);
    giveBack(std::move(handle));
    if (!complete) {
        std::memset(out, 0, count);
        return {0, ReadResult::Error::Failed, 0};
    }
    if (!result.complete()) result.bytes = inside;
    return result;
}

bool EwfReader::seek(int64_t offset, uint32_t method) {
    if (!source_) return false;
    int64_t target = 0;
    switch (method) {
        case FromStart: target = offset; break;
        case FromCurrent: target = position_ + offset; break;
        case FromEnd: target = static_cast<int64_t>(mediaSize_) + offset; break;
        default: return false;
    }
    if (target < 0) return false;
    position_ = target;
    return true;
}

void EwfReader::describe(HeaderFacts& facts) const {
    ImageReader::describe(facts);
    facts.details.emplace_back("Media size", std::to_string(mediaSize_) + " bytes");
    if (!md5_.empty()) facts.details.emplace_back("MD5", md5_);
    if (!sha1_.empty()) facts.details.emplace_back("SHA1", sha1_);
    for (size_t k = 0; k < segments_.size(); ++k)
        facts.details.emplace_back("Segment " + std::to_string(k + 1),
                                   std::filesystem::path(segments_[k]).filename().string());
}

}  // namespace vdrec::image
