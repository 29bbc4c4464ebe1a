/*
 * Helpers shared by the tests: fixture paths built from the compile-time VDREC_FIXTURE_DIR,
 * whole-file reads and writes, big- and little-endian field writers for patching images, a
 * temporary directory that is removed with everything in it when it goes out of scope, and a shell
 * runner. run sends a command's output into two files inside its own TempDir and reads them back
 * with readFile before that directory is removed; sha256 builds on run's captured text.
 */
#include "support/test_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vdrec::test {

std::string fixture(const std::string& name) { return std::string(VDREC_FIXTURE_DIR) + "/" + name; }

std::vector<uint8_t> readFile(const std::string& path) {
    // Opening at the end makes tellg report the file's length without a separate seek.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) throw std::runtime_error("cannot read " + path);
    // One read of the whole length: byte by byte, the fixtures of tens of MiB take seconds under the
    // sanitizers.
    const std::streamsize size = in.tellg();
    // tellg gives -1 when the stream cannot tell a position; then the bytes are read through
    // iterators until end of file instead.
    if (size < 0) {
        in.seekg(0);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) throw std::runtime_error("cannot read " + path);
    return bytes;
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void putBe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    // Highest byte first: 0x11223344 becomes 11 22 33 44; at() throws std::out_of_range rather
    // than growing the vector when the field runs past its end.
    for (int k = 0; k < 4; ++k) bytes.at(offset + k) = static_cast<uint8_t>(value >> (24 - 8 * k));
}

void putLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    // Lowest byte first: 0x11223344 becomes 44 33 22 11.
    for (int k = 0; k < 4; ++k) bytes.at(offset + k) = static_cast<uint8_t>(value >> (8 * k));
}

void putLe64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
    for (int k = 0; k < 8; ++k) bytes.at(offset + k) = static_cast<uint8_t>(value >> (8 * k));
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vdrec-test-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so the string's own buffer becomes the
    // created path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

CommandResult run(const std::string& command) {
    TempDir dir;
    const std::string full = command + " >" + dir.file("out") + " 2>" + dir.file("err");
    CommandResult result;
    const int raw = std::system(full.c_str());
    // Termination by a signal, or a shell that could not run, gives -1; a normal exit gives its
    // exit code.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    const auto out = readFile(dir.file("out"));
    const auto err = readFile(dir.file("err"));
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        // A trailing newline adds no empty last line: a, newline, b, newline gives a and b, an
        // empty middle line is kept, and empty text gives no lines; at npos, end - from still
        // covers the rest of the text.
        const size_t end = text.find('\n', from);
        out.push_back(text.substr(from, end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    return out;
}

std::string sha256(const std::string& path) {
    // The path is single-quoted for the shell; the first 64 characters of sha256sum's output are
    // the hex digest.
    const auto result = run("sha256sum '" + path + "'");
    return result.out.substr(0, 64);
}

}  // namespace vdrec::test
