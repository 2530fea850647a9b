#pragma once

#include <filesystem>

// Checks with gtest that the index at `index` describes the archive at `archive` exactly: the
// archive's size and SHA-256; one member for each that libzip lists, its data where libzip
// reads it, with the CRC-32 libzip lists and the SHA-256 of those bytes; and the literal bytes
// and the members' data making up the archive byte for byte.
void expect_index_describes(const std::filesystem::path& archive,
                            const std::filesystem::path& index);
