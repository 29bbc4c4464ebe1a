/*
 * Registers the export subcommand, which writes the whole virtual disk as one raw image file
 * inside an existing folder and prints that file's path on stdout. The callback runs runExport on
 * the parsed fields: prepareState checks the image, then DiskExport writes to the path that
 * exportOutputPath derives from the image path and the folder.
 */
#include <cstdio>

#include "commands.h"
#include "image_options.h"
#include "platform/folders.h"
#include "volumes/disk_export.h"

namespace vdrec::cli {

namespace {

struct ExportArgs {
    ImageOptions image;
    std::string outputFolder;
};

int runExport(const ExportArgs& args) {
    platform::HeadlessSink sink;
    image::WizardState state;
    if (!prepareState(args.image, state, sink)) return fail(sink, "invalid handle ...");
    if (!platform::isFolder(args.outputFolder)) return fail(sink, "Please choose a folder.");
    const std::string outputPath = volumes::exportOutputPath(state.imagePath, args.outputFolder);
    volumes::DiskExport worker(state, sink);
    const auto outcome = worker.run(outputPath);
    // Only the Failed outcome fails the command; any other outcome prints the path and the sink's
    // messages and exits with kExitOk.
    if (outcome == volumes::DiskExport::Outcome::Failed) return fail(sink, "file not opened..");
    std::printf("%s\n", outputPath.c_str());
    sink.printMessages();
    return kExitOk;
}

}  // namespace

void addExportCommand(CLI::App& app, int& status) {
    auto args = std::make_shared<ExportArgs>();
    CLI::App* command = app.add_subcommand("export", "Write the whole virtual disk as a raw image into OUTDIR");
    addImageOptions(*command, args->image, false);
    command->add_option("OUTDIR", args->outputFolder, "Folder for the raw image")->required();
    // The shared_ptr keeps the parsed fields alive until the callback runs after parsing, and the
    // caller's status must outlive that run too.
    command->callback([args, &status] { status = runExport(*args); });
}

}  // namespace vdrec::cli
