#include "early_unpack.h"

#include "compression_method.h"
#include "member_decoder.h"
#include "member_path.h"
#include "updater/files/atomic_file.h"
#include "updater/files/disk_space.h"
#include "updater/files/folders.h"
#include "updater/platform/fs_path.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <optional>
#include <utility>

namespace {

constexpr unsigned unpacking_threads = 2;
// Members whose data has arrived but is not unpacked yet wait in these buffers, 2 MB in all.
constexpr std::size_t job_buffers = 8;
constexpr std::size_t job_buffer_bytes = 256 * 1024;
constexpr std::uint16_t encrypted_flag = 0x0001;

bool worth_unpacking(const LocalHeader& header) {
    return !(header.flags & encrypted_flag) && is_accepted_method(header.method) &&
           header.size > 0 &&
           (header.method != stored_method || header.compressed_size == header.size);
}

// Beyond the disk's margin, room for what the download writes while a member is unpacked
// (the download runs at most the jobs' buffers ahead of the unpacking).
constexpr std::uint64_t download_headroom = 8 * 1024 * 1024;

// Staged files must never be what stops the download for want of room.
bool room_for(const std::string& folder, std::uint64_t bytes) {
    const std::optional<DiskSpace> space = disk_space(folder);
    return space &&
           fits_with_margin(*space, bytes, free_space_margin(space->capacity) + download_headroom);
}

// A job's data as it arrives, up to the member's compressed size.
class JobData : public RawSource {
public:
    explicit JobData(DecodeJob& job) : bytes_(job.bytes), left_(job.header.compressed_size) {}

    std::size_t read(std::span<char> buffer) override {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left_));
        if (want == 0) {
            return 0;
        }
        const std::size_t count = bytes_.read(buffer.first(want));
        if (count == 0) {
            throw ZipError("the member's data ends early");
        }
        left_ -= count;
        return count;
    }

private:
    ByteChannel& bytes_;
    std::uint64_t left_;
};

// One thread's unpacking: a member at a time, into a new file in the staging folder, checked
// against its local header's size and CRC-32 as MemberDecoder checks every member.
class StagingUnpacker {
public:
    StagingUnpacker(const std::string& staging_folder, EarlyMembers& members)
        : file_name_(staging_folder + "/member"), members_(members) {}

    void unpack(DecodeJob& job) {
        const LocalHeader& header = job.header;
        ZipMemberInfo info;
        info.size = header.size;
        info.compressed_size = header.compressed_size;
        info.method = header.method;
        info.crc = header.crc;
        JobData data(job);
        TemporaryFile file(file_name_);
        decoder_.start(data, info);
        while (true) {
            const std::span<const char> bytes = decoder_.next();
            if (bytes.empty()) {
                break;
            }
            file.write(std::string_view(bytes.data(), bytes.size()));
        }
        file.close();
        file.placed();
        members_.add(header.data_offset, EarlyMember{file.path(), header.compressed_size,
                                                     header.size, header.crc, header.method});
    }

private:
    const std::string file_name_;
    EarlyMembers& members_;
    MemberDecoder decoder_;
};

}  // namespace

EarlyUnpacking::EarlyUnpacking(std::string staging_folder, std::string installation,
                               ReservedNames reserved)
    : staging_folder_(std::move(staging_folder)), installation_(std::move(installation)),
      reserved_(std::move(reserved)),
      jobs_(job_buffers, job_buffer_bytes), scanner_(*this) {
    for (unsigned i = 0; i < unpacking_threads; ++i) {
        threads_.emplace_back([this] { unpack_jobs(); });
    }
}

EarlyUnpacking::~EarlyUnpacking() { drop_everything_staged(); }

void EarlyUnpacking::appended(std::string_view bytes) {
    if (!spoiled_) {
        scanner_.feed(bytes);
    }
}

// The disk grows short: everything staged goes, so the download and the usual unpacking find
// the room they would have found without it.
void EarlyUnpacking::give_up_for_room() {
    spoiled_ = true;
    drop_everything_staged();
}

void EarlyUnpacking::drop_everything_staged() {
    jobs_.abandon();
    current_.reset();
    stop_threads();
    try {
        remove_tree(staging_folder_);
    } catch (const std::exception&) {
        // Left for the next run, which clears the working folder before it downloads.
    }
}

void EarlyUnpacking::restarted() {
    spoiled_ = true;
    jobs_.abandon();
    current_.reset();
}

EarlyMembers& EarlyUnpacking::finish() {
    // An archive that ends within a member's data: that member is dropped.
    member_ends();
    jobs_.close();
    stop_threads();
    if (spoiled_) {
        members_.clear();
    }
    return members_;
}

void EarlyUnpacking::member_begins(const LocalHeader& header) {
    if (!worth_unpacking(header) || skipped_for_its_name(header) || maybe_installed(header)) {
        return;
    }
    if (!staging_folder_made()) {
        return;
    }
    if (!room_for(staging_folder_, header.size + staging_.load())) {
        give_up_for_room();
        return;
    }
    staging_ += header.size;
    current_ = jobs_.start(header);
    // A member larger than a buffer streams through it: its thread starts at once.
    if (current_ && header.compressed_size > job_buffer_bytes) {
        jobs_.hand_out(current_);
    }
}

bool EarlyUnpacking::staging_folder_made() {
    if (!staging_folder_made_) {
        try {
            ensure_folder(staging_folder_);
            staging_folder_made_ = true;
        } catch (const std::exception&) {
            spoiled_ = true;  // nothing was staged yet: the usual unpacking does it all
        }
    }
    return staging_folder_made_;
}

// By the local header's name, which the central directory's usually repeats: a member the
// usual unpacking would skip for it is not worth the time and the room.
bool EarlyUnpacking::skipped_for_its_name(const LocalHeader& header) const {
    const std::optional<MemberPath> path = safe_member_path(header.name);
    return !path || reserved_name_taken(*path, reserved_, file_name_case()) != nullptr;
}

// Only a hint, from the local header's name: the central directory decides later where the
// member goes, and whether the installed file is the member.
bool EarlyUnpacking::maybe_installed(const LocalHeader& header) const {
    if (installation_.empty()) {
        return false;
    }
    const std::optional<MemberPath> path = safe_member_path(header.name);
    if (!path || path->folder) {
        return false;
    }
    std::error_code error;
    const std::uintmax_t size =
        std::filesystem::file_size(fs_path(installation_ + "/" + path->relative), error);
    return !error && size == header.size;
}

void EarlyUnpacking::member_data(std::string_view bytes) {
    if (current_) {
        current_->bytes.write(bytes);
    }
}

void EarlyUnpacking::member_ends() {
    if (current_) {
        current_->bytes.close();
        if (!current_->handed_out) {
            jobs_.hand_out(current_);
        }
        current_.reset();
    }
}

void EarlyUnpacking::unpack_jobs() {
    std::optional<StagingUnpacker> unpacker;
    try {
        unpacker.emplace(staging_folder_, members_);
    } catch (...) {
        // Without its buffers this thread only drops what it is given.
    }
    while (const std::shared_ptr<DecodeJob> job = jobs_.pop()) {
        try {
            if (unpacker) {
                unpacker->unpack(*job);
            }
        } catch (...) {
            // The member is left to the usual unpacking.
        }
        // The download must never wait for a job no one reads any more.
        job->bytes.leave();
        staging_ -= job->header.size;
        jobs_.done(*job);
    }
}

void EarlyUnpacking::stop_threads() {
    for (std::thread& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}
