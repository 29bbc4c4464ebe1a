/*
 * Registers the recover subcommand, which saves a file, a folder or the whole volume into --out
 * and prints one status line or JSON object per file. runRecover opens and scans the volume, then
 * gives a SaveWalk the report lambda, which counts outcomes, queues a stderr message for each file
 * that fell short, and prints that file's line. After the walk a summary is queued. The command
 * exits with failure when any file failed or was left partly overwritten, and only then prints the
 * queued messages.
 */
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "commands.h"
#include "entry_output.h"
#include "image_options.h"
#include "platform/folders.h"
#include "platform/text_format.h"
#include "results/deleted_filter.h"
#include "results/save_walk.h"
#include "volume_selection.h"

namespace vdrec::cli {

namespace {

struct RecoverArgs {
    SelectionOptions selection;
    ModeOptions mode;
    std::string path;
    std::string outputFolder;
    bool json = false;
    bool deletedOnly = false;
    bool includeOverwritten = false;
};

const char* statusText(results::SavedFile::Status status) {
    switch (status) {
        case results::SavedFile::Status::Ok: return "ok";
        case results::SavedFile::Status::Skipped: return "skipped";
        case results::SavedFile::Status::NoData: return "no data";
        case results::SavedFile::Status::PartlyOverwritten: return "partly overwritten";
        case results::SavedFile::Status::Error: break;
    }
    return "error";
}

int runRecover(const RecoverArgs& args) {
    // A line per file: into a pipe or file, in large writes.
    static char lineBuffer[1 << 20];
    // The buffer is static because stdout keeps using it after this function returns. On a
    // terminal the default buffering stays, so lines show as they come.
    if (::isatty(STDOUT_FILENO) == 0) std::setvbuf(stdout, lineBuffer, _IOFBF, sizeof lineBuffer);
    platform::HeadlessSink sink;
    if (!platform::isFolder(args.outputFolder)) return fail(sink, "Please select valid output folder");
    OpenedVolume opened;
    if (!openVolume(args.selection, sink, opened) || !scanVolume(args.mode, sink, opened))
        return fail(sink, "file not opened..");
    fs::FileSystemAdapter& adapter = opened.session->adapter();
    const auto target = resolvePath(adapter, args.path);
    if (!target) return fail(sink, "No such path in the volume: " + args.path);

    uint64_t files = 0, failed = 0, overwritten = 0;
    auto report = [&](const results::SavedFile& saved) {
        ++files;
        // NoData and Error count as failed, while PartlyOverwritten is counted apart, so a file is
        // in at most one of the two totals.
        if (saved.status == results::SavedFile::Status::Error || saved.status == results::SavedFile::Status::NoData) ++failed;
        // Every file that fell short is named on stderr, one line each, beside what else went wrong.
        if (saved.status == results::SavedFile::Status::NoData) sink.message(results::noDataMessage(saved.path));
        if (saved.status == results::SavedFile::Status::PartlyOverwritten) {
            ++overwritten;
            sink.message(results::partlyOverwrittenMessage(saved.path));
        }
        if (saved.status == results::SavedFile::Status::Error)
            sink.message("The file could not be written completely: " + saved.path);
        if (args.json) {
            nlohmann::ordered_json out;
            out["path"] = saved.path;
            out["output"] = saved.output;
            out["bytes"] = saved.bytes;
            out["status"] = statusText(saved.status);
            std::printf("%s\n", out.dump().c_str());
        } else {
            // %-7s pads short statuses, so "ok" is followed by five spaces; longer ones such as
            // "partly overwritten" run past the column.
            std::printf("%-7s %s -> %s\n", statusText(saved.status), saved.path.c_str(), saved.output.c_str());
        }
    };
    results::SaveWalk walk(adapter, sink);
    walk.onFile = report;
    walk.includeOverwritten = args.includeOverwritten;
    std::optional<results::DeletedFilter> deleted;
    if (args.deletedOnly) {
        deleted.emplace(adapter);
        // The lambda holds deleted by reference; both live until runRecover ends, past every walk
        // call.
        walk.include = [&deleted](fs::EntryRef entry) { return deleted->shows(entry); };
    }
    // Saving many small files is bound by creating and closing them: overlap that.
    walk.parallelCopies = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);

    std::string prefix = args.path;
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (*target != fs::kNoEntry) {
        if (adapter.saveKind(*target) == fs::SaveKind::Folder) {
            // A folder's saved paths start with the trimmed --path plus one slash. A lone file
            // goes straight to report with the result saveFile returns.
            walk.saveFolder(*target, args.outputFolder, prefix + "/");
        } else if (!deleted || deleted->shows(*target)) {
            report(walk.saveFile(*target, args.outputFolder, prefix));
        }
    } else {
        // kNoEntry saves the whole volume.
        walk.saveVolume(args.outputFolder);
    }
    // Writes out the fully buffered per-file lines before the summary messages are printed.
    std::fflush(stdout);
    if (overwritten != 0)
        sink.message(
            platform::format("%llu partly overwritten files were not saved; --include-overwritten saves them, "
                             "with the blocks other files took left as zeros.",
                             static_cast<unsigned long long>(overwritten)));
    if (failed != 0 || overwritten != 0) {
        if (failed != 0)
            sink.message(platform::format("work done. %llu of %llu files could not be written completely.",
                                          static_cast<unsigned long long>(failed),
                                          static_cast<unsigned long long>(files)));
        // Every cause, each file's first: the per-file lines on stdout may be piped away.
        sink.printMessages();
        return kExitFailure;
    }
    // On success the queued messages are not printed.
    return kExitOk;
}

}  // namespace

void addRecoverCommand(CLI::App& app, int& status) {
    auto args = std::make_shared<RecoverArgs>();
    CLI::App* command = app.add_subcommand("recover", "Save files of a volume into a folder");
    addSelectionOptions(*command, args->selection);
    addModeOptions(*command, args->mode);
    command->add_option("--path", args->path, "Folder or file to save (names joined by \"/\"); default: everything");
    command->add_option("--out", args->outputFolder, "Output folder")->required();
    command->add_flag("--json", args->json, "One JSON object per file");
    command->add_flag("--deleted", args->deletedOnly, "Only deleted files (and the folders that hold them)");
    command->add_flag("--include-overwritten", args->includeOverwritten,
                      "Save partly overwritten deleted files too (blocks other files took are left as zeros)");
    command->callback([args, &status] { status = runRecover(*args); });
}

}  // namespace vdrec::cli
