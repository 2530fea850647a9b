/*
 * Generates a product's files from their numbers and returns them as ZIP member specs.
 * product_members draws the sizes from one generator in file order, whichever files changed, so a
 * file keeps its size across releases of the same shape. Only the seed of its content depends on
 * the change.
 */
#include "product_generator.h"

#include <random>

namespace {

std::string random_bytes(std::mt19937_64& random, std::size_t size) {
    std::string bytes(size, '\0');
    // Each 64-bit word supplies eight bytes, lowest first, and the last word is cut: 10 bytes take
    // two from the second.
    for (std::size_t i = 0; i < size; i += 8) {
        const auto word = random();
        for (std::size_t j = 0; j < 8 && i + j < size; ++j) {
            bytes[i + j] = static_cast<char>(word >> (8 * j));
        }
    }
    return bytes;
}

std::string text_bytes(std::mt19937_64& random, std::size_t size) {
    static const std::vector<std::string> words = {"update ", "archive ", "installation ",
                                                   "folder ", "version ", "record ", "merge\n"};
    std::string text;
    text.reserve(size + 16);
    while (text.size() < size) {
        text += words[random() % words.size()];
    }
    // The last word may run past the size; the longest has 13 bytes, within the 16 reserved.
    text.resize(size);
    return text;
}

std::string file_name(int index) {
    // File 25 becomes product/m1/s4/file25.dat.
    return "product/m" + std::to_string(index % 12) + "/s" + std::to_string(index % 7) +
           "/file" + std::to_string(index) + ".dat";
}

// Each file's bytes come from a generator of its own, so changing one leaves the others as
// they were.
std::string file_content(int index, std::size_t size, bool changed) {
    // No two seeds coincide: file 3 uses 6 or, changed, 7; file 4 uses 8 or 9.
    std::mt19937_64 random(static_cast<std::uint64_t>(index) * 2 + (changed ? 1 : 0));
    return index % 2 == 0 ? random_bytes(random, size) : text_bytes(random, size);
}

}  // namespace

std::vector<ZipMemberSpec> product_members(const ProductShape& shape,
                                           const ProductRelease& release) {
    std::mt19937_64 sizes(42);
    const std::size_t mean = shape.total_bytes / static_cast<std::size_t>(shape.files);
    std::vector<ZipMemberSpec> members;
    members.reserve(static_cast<std::size_t>(shape.files));
    for (int i = 0; i < shape.files; ++i) {
        // For a mean of 52,428 this gives 26,214 to 78,641 bytes. The mean must not be 0.
        const std::size_t size = mean / 2 + sizes() % mean;
        ZipMemberSpec member =
            unix_zip_member(file_name(i), file_content(i, size, release.changed(i)), 0100644);
        member.dos_mtime = release.mtime;
        member.extended_mtime = release.mtime;
        members.push_back(std::move(member));
    }
    return members;
}
