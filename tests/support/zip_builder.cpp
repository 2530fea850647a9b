/*
 * Builds ZIP archives for tests from a list of member specs, including archives with odd names,
 * timestamps, attributes or method numbers. Each spec becomes an entry of an open libzip archive,
 * and closing the archive writes the file. Only then can a second pass edit the finished bytes, to
 * put in method numbers that libzip cannot write itself. The member list has to stay alive and
 * unchanged until the close, because libzip reads the contents from it at that point. A libzip
 * error while members are added or the archive is closed discards the archive and ends in an
 * exception.
 */
#include "support/zip_builder.h"

#include "support/temp_dir.h"

#include <zip.h>

#include <stdexcept>
#include <string_view>

namespace {

// Copies the error text before the discard, because the text belongs to the archive and goes away
// with it. Discarding frees the handle without writing a file.
[[noreturn]] void fail(zip_t* archive, const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("cannot make a test archive: " + what + ": " + reason);
}

// Yields a flag byte that announces a modification time alone, then the time as four little-endian
// bytes. A time of 1 gives 01 01 00 00 00 and -1 gives 01 ff ff ff ff; a time beyond 32 bits keeps
// only its low 32 bits.
std::vector<zip_uint8_t> extended_timestamp(std::int64_t mtime) {
    const auto bits = static_cast<std::uint32_t>(static_cast<std::int32_t>(mtime));
    return {0x01, static_cast<zip_uint8_t>(bits), static_cast<zip_uint8_t>(bits >> 8),
            static_cast<zip_uint8_t>(bits >> 16), static_cast<zip_uint8_t>(bits >> 24)};
}

void add_member(zip_t* archive, const ZipMemberSpec& member) {
    zip_int64_t index = -1;
    if (!member.name.empty() && member.name.back() == '/') {
        index = zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
        // The content lives in `member` until the archive is closed.
        zip_source_t* source =
            zip_source_buffer(archive, member.content.data(), member.content.size(), 0);
        if (source == nullptr) {
            fail(archive, member.name);
        }
        index = zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8);
        // A successful add hands the source over to the archive; after a failed one it still
        // belongs to the caller.
        if (index < 0) {
            zip_source_free(source);
        }
    }
    if (index < 0) {
        fail(archive, member.name);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Once a call has failed, `ok` stops the later ones, so the error text that `fail` reads is
    // that of the first failure.
    bool ok = true;
    if (member.method && zip_compression_method_supported(*member.method, 1)) {
        ok = ok && zip_set_file_compression(archive, at, *member.method, 0) == 0;
    } else if (member.stored || member.method) {
        ok = ok && zip_set_file_compression(archive, at, ZIP_CM_STORE, 0) == 0;
    } else {
        // The fastest level: a test's large member should not take long to make.
        ok = ok && zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 1) == 0;
    }
    if (member.unix_mode) {
        // The upper 16 bits of the attributes hold the Unix mode: 0100644 is 0x81a4 and is passed
        // as 0x81a40000. If the spec also has DOS attributes, the call below replaces this value.
        ok = ok && zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX,
                                                    *member.unix_mode << 16) == 0;
    }
    if (member.dos_attributes) {
        ok = ok && zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_DOS,
                                                    *member.dos_attributes) == 0;
    }
    if (member.dos_mtime) {
        ok = ok && zip_file_set_mtime(archive, at, static_cast<time_t>(*member.dos_mtime), 0) == 0;
    }
    if (member.extended_mtime) {
        const std::vector<zip_uint8_t> field = extended_timestamp(*member.extended_mtime);
        ok = ok && zip_file_extra_field_set(archive, at, 0x5455, ZIP_EXTRA_FIELD_NEW, field.data(),
                                            static_cast<zip_uint16_t>(field.size()),
                                            member.extended_mtime_only_local
                                                ? ZIP_FL_LOCAL
                                                : ZIP_FL_LOCAL | ZIP_FL_CENTRAL) == 0;
    }
    if (!ok) {
        fail(archive, member.name);
    }
}

void put_le16(std::string& bytes, std::size_t at, std::uint16_t value) {
    bytes[at] = static_cast<char>(value & 0xff);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

std::uint16_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      static_cast<unsigned char>(bytes[at + 1]) << 8);
}

// Writes `method` into the local and the central header of the member `name`.
void patch_method(std::string& bytes, const std::string& name, std::uint16_t method) {
    struct Header {
        std::string_view signature;
        std::size_t name_length_at, name_at, method_at;
    };
    // The two headers keep the same fields at different offsets from their signatures: the method
    // is at 8 or 10, the name's length at 26 or 28, and the name at 30 or 46.
    for (const Header header : {Header{std::string_view("PK\x03\x04", 4), 26, 30, 8},
                                Header{std::string_view("PK\x01\x02", 4), 28, 46, 10}}) {
        for (std::size_t at = bytes.find(header.signature); at != std::string::npos;
             at = bytes.find(header.signature, at + 1)) {
            // Comparing over the length given in the header makes the whole name count, so
            // patching "a" leaves "a.txt" alone. Members that share a name are all patched.
            if (bytes.compare(at + header.name_at, le16(bytes, at + header.name_length_at),
                              name) == 0) {
                put_le16(bytes, at + header.method_at, method);
            }
        }
    }
}

// The members whose method libzip cannot write get it written into their headers.
void patch_methods(const std::filesystem::path& path, const std::vector<ZipMemberSpec>& members) {
    std::string bytes = read_file(path);
    for (const ZipMemberSpec& member : members) {
        if (member.method && !zip_compression_method_supported(*member.method, 1)) {
            patch_method(bytes, member.name, *member.method);
        }
    }
    write_file(path, bytes);
}

}  // namespace

void write_zip(const std::filesystem::path& path, const std::vector<ZipMemberSpec>& members) {
    int code = 0;
    zip_t* archive = zip_open(path.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (archive == nullptr) {
        throw std::runtime_error("cannot make a test archive at " + path.string());
    }
    for (const ZipMemberSpec& member : members) {
        add_member(archive, member);
    }
    if (zip_close(archive) != 0) {
        fail(archive, "close");
    }
    patch_methods(path, members);
}

std::string compressible_text(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    }
    return text;
}

std::string zip_bytes(const std::vector<ZipMemberSpec>& members) {
    const TempDir dir;
    write_zip(dir / "archive.zip", members);
    // The bytes are copied into the result before `dir` is destroyed.
    return read_file(dir / "archive.zip");
}
