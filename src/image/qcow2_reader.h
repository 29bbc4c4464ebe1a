#pragma once
// qcow2 (versions 2 and 3): a two-level map (L1 table, then L2 tables of one cluster each) from guest clusters
// to host clusters, with zero clusters, compressed clusters (deflate or zstd), extended L2 entries that split
// a cluster into 32 subclusters, an optional external data file, a backing file of any format beneath, and
// internal snapshots with L1 tables of their own.

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "image/mapped_reader.h"
#include "image/qcow2_header.h"

namespace vdrec::image {

class Qcow2Reader final : public MappedReader {
public:
    using MappedReader::MappedReader;
    ~Qcow2Reader() override { stopDecodingAhead(); }

    bool openSource(const std::string& path, std::unique_ptr<platform::ByteSource> source) override;
    void describe(HeaderFacts& facts) const override;

    const Qcow2Header& header() const { return header_; }
    const std::vector<Qcow2Snapshot>& snapshots() const { return snapshots_; }

private:
    Run locate(uint64_t position) const override;
    Run locateUnit(uint64_t position) const;
    // A cluster the tables point at but that cannot be read (its table or data lies outside the file): an
    // encoded unit of no bytes, which decode() refuses, so the read fails instead of giving zeros.
    static Run unreadable(uint64_t length);
    uint64_t diskBytes() const override { return diskBytes_; }
    bool decodeUnit(const Run& run, DecodedBytes& out) const override;
    // Stored clusters lie in the external data file when the image names one.
    platform::ByteSource* runSource(uint32_t source) const override {
        return source != 0 ? nullptr : dataFile_ ? dataFile_.get() : source_.get();
    }

    bool checkFeatures(const std::string& path);
    bool readSnapshots();
    bool openBackingFile();
    bool openDataFile(const std::string& path);
    // The L2 table at `offset` as host-order entries; nullptr when it lies outside the file.
    const std::vector<uint64_t>* l2Table(uint64_t offset) const;

    Qcow2Header header_;
    std::vector<Qcow2Snapshot> snapshots_;
    const Qcow2Snapshot* snapshot_ = nullptr;  // the snapshot read instead of the disk, if any
    std::vector<uint64_t> l1_;
    uint64_t diskBytes_ = 0;
    uint64_t l2Entries_ = 0;  // entries per L2 table
    std::unique_ptr<platform::ByteSource> dataFile_;
    uint64_t storedLength_ = 0;  // length of the file that holds the clusters' data

    // Under the reader's locate lock: L2 tables read so far, dropped wholesale past a byte budget.
    mutable std::unordered_map<uint64_t, std::vector<uint64_t>> l2Cache_;
    mutable uint64_t l2CacheBytes_ = 0;
};

}  // namespace vdrec::image
