/*
 * Opens ext image bytes from memory and runs the ext parser's scan stages in one fixed order, then
 * flattens the adapter's tree into a path-keyed map for the tests to compare. The scan stops after
 * the superblock and group-descriptor steps when either fails, leaving found false. saved() takes
 * a fresh listing, saves one path to a file named by its entry number and returns the bytes
 * written.
 */
#pragma once
// An ext volume opened from image bytes and scanned as the results page would, for the tests.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fs/ext/ext_adapter.h"
#include "fs/ext/ext_volume.h"
#include "image/raw_reader.h"
#include "image/wizard_state.h"
#include "platform/recording_sink.h"
#include "support/test_support.h"

namespace vdrec::fs::ext {

struct Listed {
    bool folder = false;
    bool deleted = false;
    uint64_t size = 0;
    EntryRef entry = kNoEntry;
};

// A volume opened from image bytes and scanned.
struct ScannedVolume {
    // Reader, parser and adapter below are built from members declared above them, and members
    // initialize in declaration order, so this order must stay.
    image::WizardState state;
    platform::RecordingSink sink;
    image::RawReader reader{state, sink};
    ExtVolume parser{sink};
    ExtAdapter adapter{parser};
    bool found = false;

    explicit ScannedVolume(std::vector<uint8_t> bytes, std::string sizeText = {}) {
        // The default size text is the byte count in whole MiB, rounded down: a 6.5 MiB image
        // gives "6".
        if (sizeText.empty()) sizeText = std::to_string(bytes.size() >> 20);
        EXPECT_TRUE(reader.openSource("volume.img", std::make_unique<platform::MemorySource>(std::move(bytes))));
        parser.attachVolume(vdrec::image::DeviceSlice::toEnd(reader, 0), vdrec::test::listedBytes(sizeText));
        // The && short-circuits, so group descriptors are loaded only once a superblock is found.
        found = parser.findSuperblock() && parser.loadGroupDescriptors();
        if (!found) return;
        // The later stages run in this fixed sequence; a test that reorders them checks a
        // different scan.
        parser.readInodeTables();
        parser.readJournal();
        parser.recoverRemovedInodes();
        parser.readDirectories();
        parser.nameRecoveredInodes();
        parser.finishWithJournal();
        parser.keepNamedRecords();
        parser.linkRecords();
    }

    // Every listed path under ROOT, walked as the results tree would.
    std::map<std::string, Listed> listing() const {
        std::map<std::string, Listed> out;
        // A depth-first walk: each entry carries its parent's path plus "/", so root entries get
        // "" and a child of docs gets "docs/".
        std::vector<std::pair<EntryRef, std::string>> stack;
        for (EntryRef e : adapter.rootLevel()) stack.emplace_back(e, "");
        while (!stack.empty()) {
            const auto [entry, prefix] = stack.back();
            stack.pop_back();
            const std::string path = prefix + adapter.name(entry);
            // A repeated path keeps only the last entry walked, and the size comes from the
            // parser, not the adapter.
            out[path] = {adapter.isFolder(entry), adapter.isDeleted(entry, false), parser.dataSize(entry), entry};
            for (EntryRef c = adapter.firstChild(entry); c != kNoEntry; c = adapter.nextSibling(c))
                stack.emplace_back(c, path + "/");
        }
        return out;
    }
};

inline std::vector<uint8_t> image(const std::string& name) { return test::readFile(test::fixture(name)); }

// The bytes `path` is saved as; the save must end with `expected`.
inline std::string saved(ScannedVolume& volume, const std::string& path, const test::TempDir& out,
                         CopyStatus expected = CopyStatus::Ok) {
    const auto listing = volume.listing();
    const auto it = listing.find(path);
    // Returning this marker lets a test of an unlisted path fail on its content instead of
    // throwing from at().
    if (it == listing.end()) return "<not listed>";
    // Naming the output by entry number keeps files saved from different paths apart within one
    // TempDir.
    const std::string destination = out.file(std::to_string(it->second.entry));
    const CopyResult result = volume.adapter.saveFile(it->second.entry, destination);
    // A wrong status is reported, but the bytes are still read and returned so the content check
    // runs too.
    EXPECT_EQ(result.status, expected) << path;
    const auto bytes = test::readFile(destination);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace vdrec::fs::ext
