/*
 * Registers the volumes subcommand, which scans the image's partition tables (or, with --advanced,
 * its sectors) and prints one row or JSON object per volume found. The VOLUME column holds the
 * labels that the volume-reading commands take with --volume.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "image_options.h"
#include "platform/text_format.h"
#include "volumes/volume_scan.h"

namespace vdrec::cli {

namespace {

struct VolumesArgs {
    ImageOptions image;
    bool gpt = false;
    bool advanced = false;
    int64_t from = 0;
    int64_t to = 0;
    bool noSkip = false;
    bool json = false;
};

int runVolumes(const VolumesArgs& args) {
    platform::HeadlessSink sink;
    image::WizardState state;
    if (!prepareState(args.image, state, sink)) return fail(sink, "invalid handle ...");
    volumes::ScanOptions options;
    options.advanced = args.advanced;
    options.gptDisk = args.gpt;
    options.doNotSkip = args.noSkip;
    options.rangeFirst = args.from;
    options.rangeLast = args.to;
    // These options mirror the --gpt, --advanced, --from, --to and --no-skip flags that the other
    // commands keep in SelectionOptions.
    const auto records = volumes::scanVolumes(state, sink, options);
    if (!records) return fail(sink, "file not opened..");
    // An empty table with exit 0 would read as a disk that holds nothing: the scan says why it is empty.
    if (records->empty() && args.advanced)
        return fail(sink, "The advanced scan found no volume of a file system vdrec reads in the sectors it searched.");
    // An empty list with messages from the scan is not a failure: it prints the header alone, then
    // the messages, and exits 0.
    if (records->empty() && sink.messages().empty()) return fail(sink, "No volume was found on this disk.");

    if (!args.json)
        std::printf("%-8s %-30s %-14s %-14s %s\n", "VOLUME", "FILE_SYSTEM", "VOLUME_SIZE", "START_SECTOR", "NAME");
    for (const auto& record : *records) {
        if (args.json) {
            nlohmann::ordered_json out;
            out["volume"] = record.label;
            out["fileSystem"] = record.fileSystem;
            out["sizeText"] = record.sizeText;
            out["startSector"] = record.startSector;
            // The name key is left out rather than written empty.
            if (!record.name.empty()) out["name"] = record.name;
            std::printf("%s\n", out.dump().c_str());
        } else {
            // The table's own name last, for the volumes it names (GPT, Apple map, LVM2).
            std::string line = platform::format("%-8s %-30s %-14s %-14lld %s", record.label.c_str(),
                                                record.fileSystem.c_str(), record.sizeText.c_str(),
                                                static_cast<long long>(record.startSector), record.name.c_str());
            // Trims the padding left when the name is empty, so such rows end at the start sector.
            line.erase(line.find_last_not_of(' ') + 1);
            std::printf("%s\n", line.c_str());
        }
    }
    sink.printMessages();
    return kExitOk;
}

}  // namespace

void addVolumesCommand(CLI::App& app, int& status) {
    auto args = std::make_shared<VolumesArgs>();
    CLI::App* command = app.add_subcommand("volumes", "List the volumes of the disk");
    addImageOptions(*command, args->image, true);
    command->add_flag("--gpt", args->gpt, "Read the GPT entries (\"GPT format\")");
    CLI::Option* advanced = command->add_flag("--advanced", args->advanced, "Scan every sector for volumes");
    command->add_option("--from", args->from, "First sector of the advanced scan")->needs(advanced);
    command->add_option("--to", args->to, "Last sector of the advanced scan")->needs(advanced);
    command->add_flag("--no-skip", args->noSkip, "Do not jump over volumes found by the advanced scan")
        ->needs(advanced);
    command->add_flag("--json", args->json, "One JSON object per volume");
    command->callback([args, &status] { status = runVolumes(*args); });
}

}  // namespace vdrec::cli
