#include "image/image_reader.h"

#include <cerrno>
#include <filesystem>

#include "image/data_ranges.h"
#include "image/disk_chain.h"
#include "image/header_facts.h"
#include "image/wizard_state.h"

namespace vdrec::image {

ImageReader::ImageReader(WizardState& state, platform::UiSink& sink) : state_(state), sink_(sink) {}

bool ImageReader::open(const std::string& path) {
    // The top disk starts its chain; a parent's chain was laid by the child that opened it.
    if (state_.chain.empty()) {
        std::error_code error;
        const auto identity = std::filesystem::weakly_canonical(path, error);
        state_.chain.push_back(error ? path : identity.string());
    }
    if (state_.imagePath.empty()) state_.imagePath = path;
    // The length of the file by path, as an ordinary open would give it (a device gives its size below).
    if (auto length = platform::fileLength(path)) fileLength = static_cast<int64_t>(*length);
    return openSource(path, platform::ImageFile::open(path));
}

bool ImageReader::readNext(void* buffer, uint32_t count) {
    const int64_t at = position_.fetch_add(count);
    if (at < 0) return false;
    return readAt(static_cast<uint64_t>(at), buffer, count);
}

void ImageReader::describe(HeaderFacts& facts) const {
    if (parentDisk() != nullptr) facts.chain = chainFiles(state_);
    facts.diskBytes = size();
    facts.dataBytes = image::dataBytes(*this, 0, facts.diskBytes);
}

bool ImageReader::refuse(const std::string& message) {
    if (!message.empty()) sink_.message(message);
    refused_ = true;
    source_.reset();
    return false;
}

int ImageReader::lastError() const {
    const int error = source_ ? source_->lastError() : 0;
    return error != 0 ? error : EIO;
}

}  // namespace vdrec::image
