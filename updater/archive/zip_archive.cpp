#include "zip_archive.h"

#include "member_attributes.h"

#include "updater/platform/regular_file.h"

#include <zip.h>

namespace {

constexpr zip_uint16_t extended_timestamp_id = 0x5455;

std::string error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

[[noreturn]] void fail(zip_t* archive, const std::string& context) {
    throw ZipError(context + zip_error_strerror(zip_get_error(archive)));
}

}  // namespace

void ZipMemberReader::Close::operator()(zip_file_t* file) const { zip_fclose(file); }

ZipMemberReader::ZipMemberReader(zip_file_t* file, std::string name)
    : file_(file), name_(std::move(name)) {}

std::size_t ZipMemberReader::read(std::span<char> buffer) {
    const zip_int64_t count = zip_fread(file_.get(), buffer.data(), buffer.size());
    if (count < 0) {
        throw ZipError("member " + name_ + ": " + zip_file_strerror(file_.get()));
    }
    return static_cast<std::size_t>(count);
}

void ZipArchive::Discard::operator()(zip_t* archive) const { zip_discard(archive); }

ZipArchive::ZipArchive(const std::string& path) {
    // Opened here rather than by libzip, which would wait for ever for a writer to a FIFO.
    std::string failure;
    const int fd = open_regular_file(path, failure);
    if (fd < 0) {
        throw ZipError(failure);
    }
    int code = ZIP_ER_OK;
    // The archive takes the descriptor when it opens, and leaves it to us when it does not.
    archive_.reset(zip_fdopen(fd, ZIP_RDONLY, &code));
    if (!archive_) {
        close_regular_file(fd);
        throw ZipError(error_text(code));
    }
}

std::uint64_t ZipArchive::member_count() const {
    const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
    if (count < 0) {
        fail(archive_.get(), "");
    }
    return static_cast<std::uint64_t>(count);
}

ZipMemberInfo ZipArchive::member(std::uint64_t index) const {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive_.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) {
        fail(archive_.get(), "member " + std::to_string(index) + ": ");
    }
    ZipMemberInfo info;
    info.name = stat.name;
    if (stat.valid & ZIP_STAT_SIZE) {
        info.size = stat.size;
    }
    if (stat.valid & ZIP_STAT_COMP_SIZE) {
        info.compressed_size = stat.comp_size;
    }
    if (stat.valid & ZIP_STAT_COMP_METHOD) {
        info.method = stat.comp_method;
    }
    if (stat.valid & ZIP_STAT_CRC) {
        info.crc = stat.crc;
    }
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive_.get(), index, 0, &system, &attributes) == 0) {
        info.permissions = member_permissions(system, attributes);
    }
    info.modified = extended_mtime(index);
    if (!info.modified && (stat.valid & ZIP_STAT_MTIME)) {
        info.modified = static_cast<std::int64_t>(stat.mtime);
    }
    return info;
}

// The central header's field costs nothing to read; the local header's costs a read of the
// archive, so it is looked at only when the central header has none.
std::optional<std::int64_t> ZipArchive::extended_mtime(std::uint64_t index) const {
    for (const zip_flags_t where : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t length = 0;
        const zip_uint8_t* field = zip_file_extra_field_get_by_id(
            archive_.get(), index, extended_timestamp_id, 0, &length, where);
        if (field != nullptr) {
            if (auto mtime = extended_timestamp_mtime(std::span(field, length))) {
                return mtime;
            }
        }
    }
    return std::nullopt;
}

ZipMemberReader ZipArchive::open_raw_member(std::uint64_t index) const {
    const char* name = zip_get_name(archive_.get(), index, 0);
    std::string label = name != nullptr ? name : std::to_string(index);
    // Decoded by the caller: libzip would inflate with zlib, several times slower.
    zip_file_t* file = zip_fopen_index(archive_.get(), index, ZIP_FL_COMPRESSED);
    if (file == nullptr) {
        fail(archive_.get(), "member " + label + ": ");
    }
    return ZipMemberReader(file, std::move(label));
}
