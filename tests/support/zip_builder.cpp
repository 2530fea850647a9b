#include "support/zip_builder.h"

#include <zip.h>

#include <stdexcept>

namespace {

[[noreturn]] void fail(zip_t* archive, const std::string& what) {
    const std::string reason = zip_strerror(archive);
    zip_discard(archive);
    throw std::runtime_error("cannot make a test archive: " + what + ": " + reason);
}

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
        if (index < 0) {
            zip_source_free(source);
        }
    }
    if (index < 0) {
        fail(archive, member.name);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    bool ok = true;
    if (member.stored) {
        ok = ok && zip_set_file_compression(archive, at, ZIP_CM_STORE, 0) == 0;
    } else {
        // The fastest level: a test's large member should not take long to make.
        ok = ok && zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 1) == 0;
    }
    if (member.unix_mode) {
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
}

std::string compressible_text(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        text += "line " + std::to_string(i) + " of a text that compresses well\n";
    }
    return text;
}
