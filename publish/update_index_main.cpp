// update-index ARCHIVE INDEX: writes the index of a published ZIP archive, with which a
// program rebuilds the archive from the members it already holds and downloads only the rest,
// and prints one line: the index's path, its member count and size. scripts/publish runs it
// for each archive it packs. Exits 0 when written; 3 when the index would be larger than a
// program reads for this archive (max_index_bytes_for: the archive is then published without
// one); 1 on any other failure; 2 on a wrong command line. INDEX is left as it was unless the
// tool exits 0.

#include "updater/archive/archive_index.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {

// "1.7 %" of the archive: the index's cost to a program that downloads it.
std::string share_of(std::uint64_t part, std::uint64_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %%",
                  whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: update-index ARCHIVE INDEX\n");
        return 2;
    }
    const std::string archive = argv[1];
    const std::string index_path = argv[2];
    try {
        // Summarised from what was written rather than read back: a failure after the file
        // is in place would leave it behind.
        const ArchiveIndex index = write_archive_index(archive, index_path);
        const std::uint64_t index_bytes = index.literal_offset + index.literal_size;
        std::printf("%s: %zu members, %llu bytes, %s of the archive's %llu bytes\n",
                    index_path.c_str(), index.members.size(),
                    static_cast<unsigned long long>(index_bytes),
                    share_of(index_bytes, index.archive_size).c_str(),
                    static_cast<unsigned long long>(index.archive_size));
        return 0;
    } catch (const IndexTooLarge& error) {
        std::fprintf(stderr, "update-index: %s\n", error.what());
        return 3;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "update-index: %s\n", error.what());
        return 1;
    }
}
