#pragma once
// Writing the whole virtual disk, as its reader presents it, to a flat raw image.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "image/wizard_state.h"
#include "platform/ui_sink.h"

namespace vdrec::volumes {

inline constexpr uint64_t kExportChunkBytes = 5 * 1024 * 1024;
inline constexpr uint64_t kExportProgressStep = 10 * 1024 * 1024;

// "<folder>/<image file name>.img", or "<folder>/Recovered_diskimg.img" for a path that names
// no file; on a clash the first free "<folder>/<n><name>" for n = 1, 2, ...
std::string exportOutputPath(const std::string& imagePath, const std::string& folder);

// What the export learns of its target before writing anything: whether a new file there keeps
// holes, and the bytes free there (-1 when the file system cannot say).
struct ExportTarget {
    bool keepsHoles = false;
    int64_t freeBytes = -1;
};

// Makes a probe file at `outputPath`, removed at once, to learn that of the target; nullopt when
// no file can be made there.
std::optional<ExportTarget> probeExportTarget(const std::string& outputPath);

class DiskExport {
public:
    enum class Outcome { Saved, Stopped, Failed };

    DiskExport(image::WizardState& state, platform::UiSink& sink) : state_(state), sink_(sink) {}

    // The worker: opens a fresh reader of the image's kind and copies every sector to `outputPath`.
    Outcome run(const std::string& outputPath);

    std::atomic<bool> stopRequested{false};
    // The page disables the commands that could start another operation while busy is true.
    std::function<void(bool busy)> onBusy;
    uint64_t bytesWritten() const { return bytesDone_; }
    // Asked once before anything is written; tests stand in here for targets they cannot make.
    std::function<std::optional<ExportTarget>(const std::string& outputPath)> probeTarget = probeExportTarget;

private:
    Outcome copy(const std::string& outputPath);

    image::WizardState& state_;
    platform::UiSink& sink_;
    uint64_t bytesDone_ = 0;
};

}  // namespace vdrec::volumes
