/*
 * Decides whether an installed file can stand in for a member, going from cheap checks to costly
 * ones: type, size and permission bits, then where its folder really lies, then the bytes. The
 * bytes come either from decoding the member or from a file it was already unpacked into, and the
 * comparison stops at the first difference. The umask and the resolved installation folder are
 * read once at construction. Folder answers and the two read buffers are kept between calls
 * without a lock.
 */
#include "installed_copies.h"

#include "updater/files/folder_bounds.h"
#include "updater/files/regular_file_stream.h"
#include "updater/platform/files.h"
#include "updater/platform/fs_path.h"

#include <cstring>
#include <filesystem>
#include <limits>
#include <utility>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t first_piece_bytes = 4096;
constexpr std::size_t later_piece_bytes = 256 * 1024;
// Sets no limit of its own: the decoder then gives as much at a time as it has.
constexpr std::size_t max_piece_bytes = std::numeric_limits<std::size_t>::max();

// Resolves every link in the path, which must exist; a failure gives an empty string, which
// callers take as "not resolved".
std::string resolved_path(const std::string& path) {
    std::error_code error;
    const fs::path resolved = fs::canonical(fs_path(path), error);
    if (error) {
        return {};
    }
    const std::u8string text = resolved.generic_u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

// The later initializers read the member installation_, not the parameter, which has been moved
// from by then. This depends on installation_ being declared first.
InstalledCopies::InstalledCopies(std::string installation)
    : installation_(std::move(installation)),
      resolved_installation_(resolved_path(installation_)), umask_(process_umask()) {}

// When may_hold() refuses, neither the decoder nor `raw` has been touched. A refusal by the bytes
// can leave `raw` partly read.
bool InstalledCopies::holds(const std::string& relative, const ZipMemberInfo& info,
                            MemberDecoder& decoder, RawSource& raw) {
    return may_hold(relative, info) && same_bytes(path_of(relative), info, decoder, raw);
}

bool InstalledCopies::holds_copy(const std::string& relative, const ZipMemberInfo& info,
                                 const std::string& unpacked) {
    return may_hold(relative, info) && same_file_bytes(path_of(relative), unpacked);
}

// All but the bytes: what is cheap to learn comes first.
bool InstalledCopies::may_hold(const std::string& relative, const ZipMemberInfo& info) {
    // "bin/tool" gives the folder "bin"; "tool" gives an empty one, which stands for the
    // installation itself.
    const std::size_t slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    // Without the umask (Windows) nothing can be kept: decided before the file is looked at.
    return umask_ && !resolved_installation_.empty() &&
           plain_file_as_created(path_of(relative), info) && folder_within(folder);
}

bool InstalledCopies::plain_file_as_created(const std::string& path,
                                            const ZipMemberInfo& info) const {
    std::error_code error;
    // Does not follow a link, so a link to a regular file is refused here.
    const fs::file_status status = fs::symlink_status(fs_path(path), error);
    if (error || !fs::is_regular_file(status) || !info.size) {
        return false;
    }
    const std::uintmax_t size = fs::file_size(fs_path(path), error);
    // A member without permissions counts as 0666: with umask 022 the file must have 0644. One
    // listed as 0755 must have 0750 under umask 027. Bits above 0777 are left out on both sides.
    const unsigned created_bits = info.permissions.value_or(0666) & 0777 & ~umask_.value_or(0);
    return !error && size == *info.size &&
           (static_cast<unsigned>(status.permissions()) & 0777) == created_bits;
}

// Reading through a folder link that leads out of the installation would give a file outside
// it a second name, which the merge would then refuse to lay anything into anyway.
bool InstalledCopies::folder_within(const std::string& relative_folder) {
    // Each folder is resolved once per object, and a refusal is remembered too. A link changed
    // afterwards goes unnoticed.
    const auto known = folders_within_.find(relative_folder);
    if (known != folders_within_.end()) {
        return known->second;
    }
    const std::string resolved =
        resolved_path(relative_folder.empty() ? installation_ : path_of(relative_folder));
    const bool within = !resolved.empty() && lies_within(resolved_installation_, resolved);
    folders_within_.emplace(relative_folder, within);
    return within;
}

bool InstalledCopies::same_bytes(const std::string& path, const ZipMemberInfo& info,
                                 MemberDecoder& decoder, RawSource& raw) {
    RegularFileStream installed(path);
    if (!installed) {
        return false;
    }
    decoder.start(raw, info);
    // A changed file mostly differs early: its first comparison costs a small piece of
    // decoding rather than a whole buffer's, which the member's writing would decode again.
    std::size_t piece = first_piece_bytes;
    while (true) {
        // Asks for at most 4096 bytes the first time and sets no limit from then on.
        const std::span<const char> bytes = decoder.next(std::exchange(piece, max_piece_bytes));
        if (bytes.empty()) {
            // The decoder is finished, so the installed file must be as well: one that has grown
            // since its size was checked is refused.
            return installed.peek() == std::istream::traits_type::eof();
        }
        installed_bytes_.resize(bytes.size());
        installed.read(installed_bytes_.data(), static_cast<std::streamsize>(bytes.size()));
        // A short read means the installed file ended before the member did.
        if (installed.gcount() != static_cast<std::streamsize>(bytes.size()) ||
            std::memcmp(installed_bytes_.data(), bytes.data(), bytes.size()) != 0) {
            return false;
        }
    }
}

bool InstalledCopies::same_file_bytes(const std::string& installed_path,
                                      const std::string& unpacked_path) {
    RegularFileStream installed(installed_path);
    RegularFileStream unpacked(unpacked_path);
    if (!installed || !unpacked) {
        return false;
    }
    // A changed file mostly differs early, so the first piece is small.
    std::size_t piece = first_piece_bytes;
    while (true) {
        installed_bytes_.resize(piece);
        unpacked_bytes_.resize(piece);
        installed.read(installed_bytes_.data(), static_cast<std::streamsize>(piece));
        unpacked.read(unpacked_bytes_.data(), static_cast<std::streamsize>(piece));
        // Differing counts mean differing lengths. Equal counts are compared up to what was read,
        // which may be nothing.
        const std::streamsize count = installed.gcount();
        if (count != unpacked.gcount() ||
            std::memcmp(installed_bytes_.data(), unpacked_bytes_.data(),
                        static_cast<std::size_t>(count)) != 0) {
            return false;
        }
        // Both files ended together within this piece. Two equal files of exactly 4096 bytes need
        // a second round, which reads 0 from each and ends here.
        if (count < static_cast<std::streamsize>(piece)) {
            return true;
        }
        piece = later_piece_bytes;
    }
}
