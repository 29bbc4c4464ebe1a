/*
 * Registers the info subcommand, which prints the header facts that readImageFacts gathers for one
 * image, either as labelled lines or as a single JSON object. Both forms print the same facts in
 * the same order and then the sink's messages. Optional facts appear only when present.
 */
#include <cstdio>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "image/header_facts.h"
#include "image/image_kind.h"
#include "image_options.h"

namespace vdrec::cli {

namespace {

struct InfoArgs {
    ImageOptions image;
    bool json = false;
};

int runInfo(const InfoArgs& args) {
    platform::HeadlessSink sink;
    image::WizardState state;
    if (!prepareState(args.image, state, sink)) return fail(sink, "invalid handle ...");
    const auto facts = image::readImageFacts(state, sink);
    // A failure here ends with the same closing text as a failure in prepareState.
    if (!facts) return fail(sink, "invalid handle ...");

    if (args.json) {
        nlohmann::ordered_json out;
        out["kind"] = std::string(image::kindName(facts->kind));
        out["fileFormatVersion"] = facts->fileFormatVersion;
        out["sectorsPerTrack"] = facts->sectorsPerTrack;
        out["heads"] = facts->heads;
        out["cylinders"] = facts->cylinders;
        out["sizeOfHddMB"] = facts->diskSizeMegabytes;
        if (facts->maximumTableEntries) out["maximumTableEntries"] = *facts->maximumTableEntries;
        if (facts->dataBytes) out["dataHeldBytes"] = *facts->dataBytes;
        if (!facts->chain.empty()) out["chain"] = facts->chain;
        if (!facts->snapshots.empty()) out["snapshots"] = facts->snapshots;
        // ordered_json keeps keys in insertion order, so details come last. Because they are
        // assigned by name, a detail whose name matches an earlier field replaces that field's
        // value.
        for (const auto& [name, value] : facts->details) out[name] = value;
        std::printf("%s\n", out.dump().c_str());
        sink.printMessages();
        return kExitOk;
    }
    std::printf("Image kind: %s\n", std::string(image::kindName(facts->kind)).c_str());
    std::printf("File Format Version: %s\n", facts->fileFormatVersion.c_str());
    std::printf("Sector per track: %s\n", facts->sectorsPerTrack.c_str());
    std::printf("Head: %s\n", facts->heads.c_str());
    std::printf("Cylinder: %s\n", facts->cylinders.c_str());
    // The cast matches %llu whatever the width of diskSizeMegabytes.
    std::printf("Size of HDD: %llu MB\n", static_cast<unsigned long long>(facts->diskSizeMegabytes));
    if (facts->maximumTableEntries) std::printf("MAXIMUM TABLE ENTRIES: %u\n", *facts->maximumTableEntries);
    if (facts->dataBytes) std::printf("Data held: %s\n", image::dataHeldText(*facts).c_str());
    // The chain starts with the disk itself: a chain of a.vhd then b.vhd prints "Disk: a.vhd" and
    // then "Parent: b.vhd".
    for (size_t k = 0; k < facts->chain.size(); ++k)
        std::printf("%s %s\n", k == 0 ? "Disk:" : "Parent:", facts->chain[k].c_str());
    for (const std::string& snapshot : facts->snapshots) std::printf("Snapshot: %s\n", snapshot.c_str());
    for (const auto& [name, value] : facts->details) std::printf("%s: %s\n", name.c_str(), value.c_str());
    sink.printMessages();
    return kExitOk;
}

}  // namespace

void addInfoCommand(CLI::App& app, int& status) {
    auto args = std::make_shared<InfoArgs>();
    CLI::App* command = app.add_subcommand("info", "Show the image's header facts");
    addImageOptions(*command, args->image, false);
    command->add_flag("--json", args->json, "One JSON object");
    command->callback([args, &status] { status = runInfo(*args); });
}

}  // namespace vdrec::cli
