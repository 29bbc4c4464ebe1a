#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "commands.h"
#include "image/image_reader.h"
#include "image_options.h"
#include "platform/folders.h"
#include "platform/text_format.h"
#include "raw/carve_area.h"
#include "raw/carver.h"
#include "raw/file_length.h"
#include "raw/jpeg_decode.h"
#include "raw/signature_file.h"
#include "raw/start_index.h"
#include "results/live_files.h"
#include "volume_selection.h"
#include "volumes/volume_filter.h"

namespace vdrec::cli {

namespace {

struct CarveArgs {
    SelectionOptions selection;
    std::string signatures;
    bool noDefault = false;
    std::string outputFolder;
    bool json = false;
    bool list = false;
    std::string types;
    std::string report;
    bool freeOnly = false;
    std::string fromReport;
};

std::vector<std::string> splitTypes(const std::string& text) {
    std::vector<std::string> out;
    std::string item;
    for (char c : text + ",") {
        if (c == ',') {
            while (!item.empty() && item.front() == '.') item.erase(item.begin());
            if (!item.empty()) out.push_back(item);
            item.clear();
        } else if (c != ' ') {
            item += c;
        }
    }
    return out;
}

// The record of a run, one JSON object a line, each written out as its find is made or saved, so
// that a run stopped part way leaves its record.
class RunReport {
public:
    bool open(const std::string& path) {
        file_ = std::fopen(path.c_str(), "wx");
        return file_ != nullptr;
    }
    ~RunReport() {
        if (file_) std::fclose(file_);
    }
    void write(const nlohmann::ordered_json& line) {
        if (!file_) return;
        std::lock_guard lock(mutex_);
        std::fprintf(file_, "%s\n", line.dump().c_str());
        std::fflush(file_);
    }
    bool failed() const { return file_ && std::ferror(file_) != 0; }

private:
    std::FILE* file_ = nullptr;
    std::mutex mutex_;
};

nlohmann::ordered_json findObject(const raw::FoundFile& file, const std::string& category) {
    nlohmann::ordered_json out;
    out["name"] = file.name;
    out["category"] = category;
    out["type"] = file.extension;
    out["start"] = file.start;
    // A reassembled find ends where its second piece does; its pieces say where its bytes lie.
    const std::vector<raw::ByteRange> pieces = raw::findPieces(file);
    out["end"] = pieces.back().offset + pieces.back().length;
    out["length"] = file.length;
    out["validated"] = file.validated;
    out["reassembled"] = file.reassembled;
    // Said only of a JPEG listed by its structure alone, which saving decodes first.
    if (file.decodeDeferred) out["decoded"] = false;
    if (file.reassembled) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const raw::ByteRange& piece : pieces) list.push_back({{"start", piece.offset}, {"length", piece.length}});
        out["pieces"] = list;
    }
    return out;
}

// The bytes to carve: a volume given by sectors is taken to the sector; a listed one by its size
// in megabytes. Never past the disk's end.
uint64_t areaBytes(const SelectionOptions& selection, const OpenedVolume& opened) {
    if (selection.startSector)
        return raw::carveAreaBytesOfSectors(opened.volume.startSector, selection.endSector.value_or(0),
                                            opened.state.totalSectors);
    // A listed volume by its sector count: its size text says "0" under 1 MiB.
    // (selectVolume has fitted it to the disk.)
    if (opened.volume.sectorCount != 0) return volumes::volumeBytes(opened.volume);
    const auto megabytes =
        static_cast<uint64_t>(std::max<int64_t>(volumes::leadingMegabytes(opened.volume.sizeText), 0));
    return raw::carveAreaBytes(opened.volume.startSector, megabytes, opened.state.totalSectors);
}

// Finds are written while the scan goes on, by a thread of their own.
class FindSaver {
public:
    FindSaver(raw::Carver& carver, const CarveArgs& args, RunReport& runReport, results::LiveFiles* live)
        : carver_(carver), args_(args), runReport_(runReport), live_(live) {
        thread_ = std::thread([this] { saveAll(); });
    }
    ~FindSaver() { finish(); }

    void add(const raw::FoundFile& file, const std::string& category) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back({file, category});
        }
        changed_.notify_one();
    }
    void finish() {
        {
            std::lock_guard lock(mutex_);
            if (done_) return;
            done_ = true;
        }
        changed_.notify_one();
        thread_.join();
    }
    uint64_t failed() const { return failed_; }
    uint64_t saved() const { return saved_; }
    uint64_t liveFiles() const { return live_files_; }

private:
    struct Item {
        raw::FoundFile file;
        std::string category;
    };

    void saveAll() {
        while (true) {
            Item item;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return done_ || !queue_.empty(); });
                if (queue_.empty()) return;
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            // A JPEG listed by its structure alone is decoded now, and reported as it is saved.
            item.file = carver_.settled(item.file);
            const raw::FoundFile& file = item.file;
            if (live_ && live_->holds(file.length, [&](uint64_t offset, uint8_t* into, size_t size) {
                    return carver_.readFound(file, offset, into, size);
                })) {
                ++live_files_;
                report(item, std::nullopt);
                continue;
            }
            report(item, carver_.save(item.file, args_.outputFolder));
        }
    }

    // `saved` is empty for a find that is a copy of a live file, which is not written.
    void report(const Item& item, const std::optional<raw::SavedFind>& saved) {
        const bool ok = !saved || (saved->error == 0 && !saved->readFailed);
        if (saved) ok ? ++saved_ : ++failed_;
        const char* status = !saved ? "live" : ok ? "ok" : "error";
        nlohmann::ordered_json out = findObject(item.file, item.category);
        out["output"] = saved ? nlohmann::ordered_json(saved->output) : nlohmann::ordered_json(nullptr);
        out["status"] = status;
        runReport_.write(out);
        if (args_.json) {
            std::printf("%s\n", out.dump().c_str());
        } else {
            std::printf("%-7s %-12llu %-12llu %s%s\n", status, static_cast<unsigned long long>(item.file.start),
                        static_cast<unsigned long long>(item.file.length),
                        saved ? saved->output.c_str() : "(a copy of a file the volume lists; not written)",
                        item.file.reassembled ? "  reassembled" : "");
        }
    }

    raw::Carver& carver_;
    const CarveArgs& args_;
    RunReport& runReport_;
    results::LiveFiles* live_;
    uint64_t live_files_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Item> queue_;
    bool done_ = false;
    uint64_t saved_ = 0, failed_ = 0;
    std::thread thread_;
};

// The find lines of a list-only run.
void printListed(const raw::FoundFile& file, const std::string& category, bool json) {
    if (json) {
        std::printf("%s\n", findObject(file, category).dump().c_str());
        return;
    }
    std::printf("%-12s %-6s %-12llu %-12llu %s\n", category.c_str(), file.extension.c_str(),
                static_cast<unsigned long long>(file.start), static_cast<unsigned long long>(file.length),
                std::string(raw::findState(file)).c_str());
}

// The free space of the volume's file system, as the area's ranges; nullopt after a message when
// the file system or its allocation map cannot be read.
std::optional<std::vector<raw::ByteRange>> freeRanges(const CarveArgs& args, platform::HeadlessSink& sink,
                                                      OpenedVolume& opened) {
    // The free space and the live files are all a free-space carve needs of the file system.
    ModeOptions liveFiles;
    liveFiles.liveFilesOnly = true;
    if (!openVolume(args.selection, sink, opened) || !scanVolume(liveFiles, sink, opened)) {
        sink.forgetMessages();
        sink.message("Free space can be carved only on a volume whose file system vdrec reads.");
        return std::nullopt;
    }
    const std::optional<std::vector<fs::VolumeExtent>> free = opened.session->freeSpace();
    if (!free) {
        sink.forgetMessages();
        sink.message("The file system's allocation map could not be read; free space is not known.");
        return std::nullopt;
    }
    std::vector<raw::ByteRange> ranges;
    ranges.reserve(free->size());
    for (const fs::VolumeExtent& extent : *free) ranges.push_back({extent.offset, extent.length});
    return ranges;
}

// One find of a report given back with --from-report.
struct ReportedFind {
    raw::FoundFile file;
    std::string category;
};

// The pieces a report gives a joined find: the first at its start, the second after it, both in the
// area, together its length.
bool reassembledFrom(const nlohmann::json& object, const raw::Carver& carver, raw::FoundFile& file) {
    if (!object.contains("pieces") || !object["pieces"].is_array() || object["pieces"].size() != 2) return false;
    uint64_t starts[2], lengths[2];
    for (size_t k = 0; k < 2; ++k) {
        const auto& piece = object["pieces"][k];
        if (!piece.is_object() || !piece.contains("start") || !piece["start"].is_number_unsigned() ||
            !piece.contains("length") || !piece["length"].is_number_unsigned())
            return false;
        starts[k] = piece["start"].get<uint64_t>();
        lengths[k] = piece["length"].get<uint64_t>();
        if (lengths[k] == 0 || starts[k] >= carver.areaBytes() || lengths[k] > carver.areaBytes() - starts[k])
            return false;
    }
    if (starts[0] != file.start || starts[1] < starts[0] + lengths[0] || lengths[0] + lengths[1] != file.length)
        return false;
    file.reassembled = true;
    file.firstLength = lengths[0];
    file.secondStart = starts[1];
    return true;
}

bool joinDecodes(const raw::Carver& carver, const raw::FoundFile& file) {
    const raw::CandidateRead joined = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
        if (offset >= file.length) return 0;
        size = static_cast<size_t>(std::min<uint64_t>(size, file.length - offset));
        // One piece at a time: the caller reads again for the rest.
        if (offset < file.firstLength) size = static_cast<size_t>(std::min<uint64_t>(size, file.firstLength - offset));
        const uint64_t at =
            offset < file.firstLength ? file.start + offset : file.secondStart + (offset - file.firstLength);
        return carver.readArea(at, into, size) ? size : 0;
    };
    const raw::JpegDecode decoded = raw::decodeJpeg(joined, file.length);
    return decoded.outcome == raw::JpegDecode::Outcome::Clean && decoded.end == file.length;
}

// A validated find whose signature lies inside it: some sector of it starts the signature, and
// measured from there the find starts and ends where the report says.
bool foundInside(const raw::Carver& carver, const raw::Signature& signature, const raw::FoundFile& file) {
    const raw::CandidateRead fromAreaStart = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
        if (offset >= carver.areaBytes()) return 0;
        size = static_cast<size_t>(std::min<uint64_t>(size, carver.areaBytes() - offset));
        return carver.readArea(offset, into, size) ? size : 0;
    };
    std::vector<uint8_t> chunk(1u << 20);
    for (uint64_t at = file.start + raw::kCarveSectorSize; at < file.start + file.length; at += chunk.size()) {
        const size_t bytes = static_cast<size_t>(std::min<uint64_t>(chunk.size(), file.start + file.length - at));
        if (bytes < raw::kCarveSectorSize || !carver.readArea(at, chunk.data(), bytes)) return false;
        for (size_t in = 0; in + raw::kCarveSectorSize <= bytes; in += raw::kCarveSectorSize) {
            if (!raw::StartIndex::startsWith(signature, chunk.data() + in)) continue;
            const auto measured = raw::measureFileAt(signature.extension, fromAreaStart, carver.areaBytes(), at + in);
            if (measured && measured->startsBefore == at + in - file.start && measured->length == file.length &&
                measured->extension == file.extension)
                return true;
        }
    }
    return false;
}

// The finds of a report a run wrote (or the user cut down), each checked against the image: inside
// the area and starting with a signature of its type, and a find whose structure validated measures
// the same again. A report of another disk or volume would otherwise save other bytes under its
// names. nullopt after a message naming the first line that does not hold.
std::optional<std::vector<ReportedFind>> readReport(const std::string& path, raw::Carver& carver,
                                                    platform::HeadlessSink& sink) {
    std::ifstream in(path);
    if (!in) {
        sink.message("The report could not be read: " + path);
        return std::nullopt;
    }
    const auto refuse = [&](size_t line, const std::string& why) {
        sink.message(platform::format("The report's line %zu ", line) + why);
        return std::nullopt;
    };
    std::vector<ReportedFind> finds;
    std::vector<uint8_t> sector(raw::kCarveSectorSize);
    std::string text;
    for (size_t line = 1; std::getline(in, text); ++line) {
        if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
        const auto object = nlohmann::json::parse(text, nullptr, false);
        if (!object.is_object() || !object.contains("start") || !object["start"].is_number_unsigned() ||
            !object.contains("length") || !object["length"].is_number_unsigned() || !object.contains("type") ||
            !object["type"].is_string())
            return refuse(line, "is not a find of a carving report.");
        ReportedFind find;
        raw::FoundFile& file = find.file;
        file.start = object["start"].get<uint64_t>();
        file.length = object["length"].get<uint64_t>();
        file.extension = object["type"].get<std::string>();
        file.validated = object.value("validated", false);
        if (object.contains("category") && object["category"].is_string()) find.category = object["category"];
        file.name = raw::foundFileName(file.start, file.extension);
        // --types leaves out the other finds, and the signatures that give them are not loaded.
        if (!carver.typeWanted(file.extension)) continue;
        if (file.length == 0 || file.start % raw::kCarveSectorSize != 0 || file.start >= carver.areaBytes() ||
            file.length > carver.areaBytes() - file.start)
            return refuse(line, "lies outside the carved area; is it the report of another disk or volume?");
        const uint64_t left = carver.areaBytes() - file.start;
        if (!carver.readArea(file.start, sector.data(), static_cast<size_t>(std::min<uint64_t>(sector.size(), left))))
            return refuse(line, "cannot be read from the image.");
        const raw::CandidateRead read = [&](uint64_t offset, uint8_t* into, size_t size) -> size_t {
            if (offset >= left) return 0;
            size = static_cast<size_t>(std::min<uint64_t>(size, left - offset));
            return carver.readArea(file.start + offset, into, size) ? size : 0;
        };
        if (object.value("reassembled", false)) {
            // A joined JPEG is saved from its two pieces, so it holds only if they decode whole together.
            if (!reassembledFrom(object, carver, file) || !joinDecodes(carver, file))
                return refuse(line,
                              "does not match the image: its pieces do not join into a whole " + file.extension + ".");
            const auto jpeg = std::find_if(carver.signatures().begin(), carver.signatures().end(),
                                           [&](const raw::Signature& s) { return s.extension == file.extension; });
            if (jpeg == carver.signatures().end() || !raw::StartIndex::startsWith(*jpeg, sector.data()))
                return refuse(line, "does not match the image: no " + file.extension + " of that length starts there.");
            file.signature = jpeg->id;
            finds.push_back(std::move(find));
            continue;
        }
        bool matches = false;
        for (const raw::Signature& signature : carver.signatures()) {
            const auto kinds = raw::refinedExtensions(signature.extension);
            if (std::find(kinds.begin(), kinds.end(), file.extension) == kinds.end()) continue;
            if (left < raw::kCarveSectorSize || !raw::StartIndex::startsWith(signature, sector.data())) continue;
            if (!file.validated) {
                matches = true;
            } else if (const auto measured = raw::measureFile(signature.extension, read, left)) {
                matches = measured->length == file.length && measured->extension == file.extension;
                // The report's word is not taken for a JPEG's coded data: it is decoded when saved.
                file.decodeDeferred = matches && signature.extension == raw::kJpegExtension;
            }
            if (matches) {
                file.signature = signature.id;
                break;
            }
        }
        // A disk image found by its footer or a later descriptor starts before its signature.
        for (const raw::Signature& signature : carver.signatures()) {
            if (matches || !file.validated) break;
            const auto kinds = raw::refinedExtensions(signature.extension);
            if (std::find(kinds.begin(), kinds.end(), file.extension) == kinds.end()) continue;
            if (foundInside(carver, signature, file)) {
                matches = true;
                file.signature = signature.id;
            }
        }
        if (!matches)
            return refuse(line, "does not match the image: no " + file.extension + " of that length starts there.");
        finds.push_back(std::move(find));
    }
    return finds;
}

int runCarve(const CarveArgs& args) {
    platform::HeadlessSink sink;
    if (args.list && !args.fromReport.empty())
        return fail(sink, "--from-report saves the finds of a report; it cannot be given with --list");
    if (!args.list && args.outputFolder.empty()) return fail(sink, "Please select valid output folder");
    if (!args.list && !platform::isFolder(args.outputFolder)) return fail(sink, "Please select valid output folder");
    OpenedVolume opened;
    std::optional<std::vector<raw::ByteRange>> ranges;
    if (args.freeOnly) {
        ranges = freeRanges(args, sink, opened);
        if (!ranges) return fail(sink, "");
    } else if (!selectVolume(args.selection, sink, opened)) {
        return fail(sink, "file not opened..");
    }
    sink.forgetMessages();
    const auto loaded =
        raw::loadSignatureFiles(args.noDefault ? "" : raw::defaultSignaturePath(), args.signatures, sink);
    if (loaded.userFailed) return fail(sink, "");
    if (loaded.records.empty()) {
        sink.forgetMessages();
        return fail(sink, raw::kEnterSignatureFile);
    }
    // A logical volume is carved on its own device, from its byte 0 to its end.
    const image::BlockDevice& device = opened.volume.device ? *opened.volume.device : *opened.state.reader;
    const uint64_t bytes =
        opened.volume.device ? volumes::volumeBytes(opened.volume) : areaBytes(args.selection, opened);
    if (bytes == 0) return fail(sink, raw::kZeroSizeVolume);

    raw::Carver carver(device);
    carver.setTypes(splitTypes(args.types));
    // Only the signatures that can give a wanted find are loaded.
    std::vector<raw::SignatureRecord> records;
    for (const raw::SignatureRecord& record : loaded.records)
        if (carver.signatureWanted(record.extension)) records.push_back(record);
    if (records.empty()) return fail(sink, "No signature finds files of the types asked for: " + args.types);
    carver.addSignatures(records);
    carver.setArea(opened.volume.device ? 0 : opened.volume.startSector, bytes);
    carver.setListOnly(args.list);
    if (ranges) {
        carver.setRanges(*ranges);
        // A split JPEG's second piece starts on a cluster of the file system.
        carver.setClusterBytes(raw::clusterBytesOfRanges(carver.ranges()));
        uint64_t freeBytes = 0;
        for (const raw::ByteRange& range : carver.ranges()) freeBytes += range.length;
        std::fprintf(stderr, "vdrec: carving %llu bytes the file system marks free, in %zu ranges\n",
                     static_cast<unsigned long long>(freeBytes), carver.ranges().size());
    }

    std::optional<std::vector<ReportedFind>> reported;
    if (!args.fromReport.empty()) {
        reported = readReport(args.fromReport, carver, sink);
        if (!reported) return fail(sink, "");
    }
    RunReport runReport;
    if (!args.report.empty() && !runReport.open(args.report))
        return fail(sink, "The report file could not be created (it must not exist yet): " + args.report);
    std::optional<results::LiveFiles> live;
    if (args.freeOnly && !args.list) live.emplace(opened.session->adapter());

    bool ran = false;
    uint64_t finds = 0;
    if (reported) {
        // The finds of the report are saved as they stand; nothing is scanned.
        FindSaver saver(carver, args, runReport, live ? &*live : nullptr);
        for (const ReportedFind& find : *reported) saver.add(find.file, find.category);
        saver.finish();
        std::fflush(stdout);
        if (saver.failed() != 0) return fail(sink, "Some found files could not be written completely.");
        ran = true;
    } else if (args.list) {
        carver.onFound = [&](const raw::FoundFile& file, const raw::Category& category) {
            ++finds;
            printListed(file, category.name, args.json);
            nlohmann::ordered_json line = findObject(file, category.name);
            line["output"] = nullptr;
            line["status"] = "listed";
            runReport.write(line);
        };
        ran = carver.run(sink);
    } else {
        FindSaver saver(carver, args, runReport, live ? &*live : nullptr);
        carver.onFound = [&](const raw::FoundFile& file, const raw::Category& category) {
            ++finds;
            saver.add(file, category.name);
        };
        ran = carver.run(sink);
        saver.finish();
        if (saver.failed() != 0) {
            std::fflush(stdout);
            sink.forgetMessages();
            return fail(sink, "Some found files could not be written completely.");
        }
    }
    std::fflush(stdout);
    if (!ran) return fail(sink, "");
    if (runReport.failed()) {
        sink.forgetMessages();
        return fail(sink, "The report file could not be written completely: " + args.report);
    }
    sink.forgetMessages();
    // An empty list is an answer, but not one to leave unsaid.
    if (!reported && finds == 0) std::fprintf(stderr, "vdrec: no file was found in the area carved.\n");
    return kExitOk;
}

}  // namespace

void addCarveCommand(CLI::App& app, int& status) {
    auto args = std::make_shared<CarveArgs>();
    CLI::App* command =
        app.add_subcommand("carve", "Find files by their signatures in a volume or the whole disk and save them");
    addSelectionOptions(*command, args->selection);
    command->add_option("--signatures", args->signatures, "A signature file of your own, read after the default one");
    command->add_flag("--no-default", args->noDefault, "Do not read the default signature file (FileSetting.txt)");
    command->add_option("--out", args->outputFolder, "Output folder (not with --list)");
    command->add_flag("--json", args->json, "One JSON object per found file");
    command->add_flag("--list", args->list,
                      "List every find (category, type, start, length, validated or reassembled) and write nothing");
    command->add_option("--types", args->types, "Only finds of these types, e.g. jpg,pdf,docx");
    command->add_option("--report", args->report, "Write a JSON-lines record of every find to this new file");
    command->add_option("--from-report", args->fromReport,
                        "Save the finds a report lists (of a --list run, perhaps cut down) without scanning again");
    command->add_flag(
        "--free-only", args->freeOnly,
        "Carve only the space the volume's file system marks free; copies of listed files are not written");
    command->callback([args, &status] { status = runCarve(*args); });
}

}  // namespace vdrec::cli
