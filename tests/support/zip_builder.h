#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// One member of an archive made for a test.
struct ZipMemberSpec {
    // As stored, unchecked: "../x", "/x" and "C:/x" go in as they are. A name ending with
    // "/" makes a folder member.
    std::string name;
    std::string content;
    // A full Unix st_mode (file type and bits): the member is then marked as made on Unix.
    std::optional<std::uint32_t> unix_mode;
    // Marks the member as made on MS-DOS, with these attribute bits.
    std::optional<std::uint8_t> dos_attributes;
    // The DOS time of the headers (libzip stores it in the local time zone, in 2 s steps).
    std::optional<std::int64_t> dos_mtime;
    // An extended-timestamp extra field (0x5455) with this modification time, in both the
    // local and the central header.
    std::optional<std::int64_t> extended_mtime;
    // ... in the local header alone, as some tools write it.
    bool extended_mtime_only_local = false;
    // Stored as is, so the content can be found in the archive's bytes.
    bool stored = false;
    // Compressed with this ZIP method number instead: by libzip when it can write the method,
    // else stored with the number written into both headers (the content then does not
    // match the method, which an updater that refuses the method never finds out).
    std::optional<std::uint16_t> method;
};

// Writes a ZIP archive with libzip. Throws std::runtime_error.
void write_zip(const std::filesystem::path& path, const std::vector<ZipMemberSpec>& members);

// A member with the given content, made the way libzip makes it unless changed.
inline ZipMemberSpec zip_member(std::string name, std::string content) {
    ZipMemberSpec member;
    member.name = std::move(name);
    member.content = std::move(content);
    return member;
}

// A member made on Unix with the full st_mode `mode`.
inline ZipMemberSpec unix_zip_member(std::string name, std::string content, std::uint32_t mode) {
    ZipMemberSpec member = zip_member(std::move(name), std::move(content));
    member.unix_mode = mode;
    return member;
}

// Numbered lines of text, which deflate shrinks to a small part.
std::string compressible_text(int lines);

// The bytes of such an archive, for serving it.
std::string zip_bytes(const std::vector<ZipMemberSpec>& members);
