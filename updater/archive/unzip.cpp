#include "unzip.h"

#include "early_members.h"
#include "installed_copies.h"
#include "member_data_file.h"
#include "member_decoder.h"
#include "member_folders.h"
#include "member_plan.h"
#include "unpacked_file.h"
#include "zip_archive.h"
#include "zip_central_directory.h"
#include "updater/files/disk_space.h"
#include "updater/log/log.h"
#include "updater/platform/file_links.h"
#include "updater/platform/files.h"
#include "updater/text/human_size.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

namespace {

constexpr unsigned unpack_threads = 2;

// The members still to unpack, handed out one at a time to the threads, and the first
// failure, which stops them all.
class MemberQueue {
public:
    explicit MemberQueue(const std::vector<MemberPlan>& plans) : plans_(plans) {}

    // The next member to write, or nothing when all are taken or a thread failed.
    const MemberPlan* next() {
        while (!stopped()) {
            const std::size_t at = next_.fetch_add(1, std::memory_order_relaxed);
            if (at >= plans_.size()) {
                return nullptr;
            }
            if (plans_[at].path) {
                return &plans_[at];
            }
        }
        return nullptr;
    }

    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

    void fail(std::exception_ptr failure) {
        const std::lock_guard lock(mutex_);
        if (!failure_) {
            failure_ = failure;
        }
        stopped_ = true;
    }

    void rethrow_failure() {
        const std::lock_guard lock(mutex_);
        if (failure_) {
            std::rethrow_exception(failure_);
        }
    }

private:
    const std::vector<MemberPlan>& plans_;
    std::atomic<std::size_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::exception_ptr failure_;
};

// Where members go, the installation they are compared with (empty: none), and what was
// unpacked early (nothing: none).
struct UnpackTarget {
    const std::string& extract_dir;
    const std::string& installation;
    const std::optional<EarlyFiles>& early;
};

// Where a thread reads the members' data: from the archive file itself, where the archive's
// layout could be read (each thread with a file of its own), else through a libzip handle,
// each thread's own.
class MemberSource {
public:
    MemberSource(const ZipArchive& archive, const std::string& zip_file,
                 const std::optional<ZipLayout>& layout)
        : archive_(archive), layout_(layout) {
        if (layout_) {
            file_.emplace(zip_file);
        }
    }

    std::unique_ptr<RawSource> open(const MemberPlan& plan) {
        if (file_) {
            return std::make_unique<MemberDataFile::Reader>(
                file_->open(layout_->members.at(plan.index), plan.info));
        }
        return std::make_unique<ZipMemberReader>(archive_.open_raw_member(plan.index));
    }

private:
    const ZipArchive& archive_;
    const std::optional<ZipLayout>& layout_;
    std::optional<MemberDataFile> file_;
};

// The files left in place, gathered from both threads.
class InPlaceFiles {
public:
    void add(const std::string& path, std::optional<std::int64_t> modified) {
        const std::lock_guard lock(mutex_);
        files_.emplace(path, modified);
    }
    FilesInPlace take() && { return std::move(files_); }

private:
    std::mutex mutex_;
    FilesInPlace files_;
};

class MemberUnpacker {
public:
    MemberUnpacker(MemberSource& source, const UnpackTarget& target, const MemberQueue& queue,
                   InPlaceFiles& in_place)
        : source_(source), extract_dir_(target.extract_dir), queue_(queue),
          folders_(target.extract_dir), in_place_(in_place), early_(target.early) {
        if (!target.installation.empty()) {
            installed_.emplace(target.installation);
        }
        if (early_) {
            umask_ = process_umask();
        }
    }

    void unpack(const MemberPlan& plan) {
        const MemberPath& path = *plan.path;
        if (path.folder) {
            folders_.make(path.relative);
            return;
        }
        const std::size_t slash = path.relative.rfind('/');
        if (slash != std::string::npos) {
            folders_.make(path.relative.substr(0, slash));
        }
        const std::string target = extract_dir_ + "/" + path.relative;
        if (!place_early_file(plan, target) && !leave_in_place(plan, target)) {
            write_file(plan, target);
        }
    }

private:
    // A member unpacked while the archive arrived, from exactly the bytes the central
    // directory lists for it, only needs moving into place (or, when the installation holds
    // it already, to be left there).
    bool place_early_file(const MemberPlan& plan, const std::string& target) {
        if (!early_) {
            return false;
        }
        const std::optional<std::string> file = early_->take(plan.index, plan.info);
        if (!file) {
            return false;
        }
        const std::string& relative = plan.path->relative;
        if (installed_ && installed_->holds_copy(relative, plan.info, *file) &&
            link_same_file(installed_->path_of(relative), target)) {
            in_place_.add(target, plan.info.modified);
            return true;  // the early file goes with the folder it waits in
        }
        place_unpacked_file(*file, target, bits_as_created(plan.info), plan.info.modified);
        return true;
    }

    // The bits UnpackedFile would create the member's file with, where they differ from
    // those the early file was created with (a new file's usual bits).
    std::optional<unsigned> bits_as_created(const ZipMemberInfo& info) const {
        if (!info.permissions || !umask_) {
            return std::nullopt;
        }
        const unsigned bits = *info.permissions & 0777 & ~*umask_;
        if (bits == (0666 & ~*umask_)) {
            return std::nullopt;
        }
        return bits;
    }

    // A member whose installed file already is what writing it would make gets a second name
    // in the extraction folder instead: no bytes written, nothing to move or flush. Any doubt
    // (no second name possible, another size, other bits, other bytes) and it is written.
    bool leave_in_place(const MemberPlan& plan, const std::string& target) {
        const std::string& relative = plan.path->relative;
        if (!installed_ || !installed_->holds(relative, plan.info, decoder_, *source_.open(plan)) ||
            !link_same_file(installed_->path_of(relative), target)) {
            return false;
        }
        in_place_.add(target, plan.info.modified);
        return true;
    }

    // The member's file is kept only when the decoder reached its end: the size and the
    // CRC-32 are checked only then, after all the (maybe wrong) bytes were written.
    void write_file(const MemberPlan& plan, const std::string& target) {
        const ZipMemberInfo& info = plan.info;
        const std::unique_ptr<RawSource> raw = source_.open(plan);
        decoder_.start(*raw, info);
        UnpackedFile file(target, info.permissions);
        while (true) {
            const std::span<const char> bytes = decoder_.next();
            if (bytes.empty()) {
                break;
            }
            if (queue_.stopped()) {
                return;
            }
            file.write(bytes);
        }
        file.commit(info.modified);
    }

    MemberSource& source_;
    const std::string& extract_dir_;
    const MemberQueue& queue_;
    MemberFolders folders_;
    MemberDecoder decoder_;
    InPlaceFiles& in_place_;
    std::optional<InstalledCopies> installed_;
    const std::optional<EarlyFiles>& early_;
    std::optional<unsigned> umask_;
};

void unpack_members(const ZipArchive& archive, const std::string& zip_file,
                    const std::optional<ZipLayout>& layout, const UnpackTarget& target,
                    MemberQueue& queue, InPlaceFiles& in_place) {
    try {
        MemberSource source(archive, zip_file, layout);
        MemberUnpacker unpacker(source, target, queue, in_place);
        while (const MemberPlan* plan = queue.next()) {
            unpacker.unpack(*plan);
        }
    } catch (...) {
        queue.fail(std::current_exception());
    }
}

FilesInPlace unpack(const std::string& zip_file, const ZipArchive& archive,
                    const std::optional<ZipLayout>& layout, const UnpackTarget& target,
                    const std::vector<MemberPlan>& plans) {
    MemberQueue queue(plans);
    InPlaceFiles in_place;
    {
        std::vector<std::jthread> helpers;
        const std::uint64_t threads = std::clamp<std::uint64_t>(plans.size(), 1, unpack_threads);
        for (std::uint64_t i = 1; i < threads; ++i) {
            // A file reads through one file position, so each thread opens its own; a thread
            // reading through libzip opens a zip_t of its own.
            helpers.emplace_back([&] {
                try {
                    if (layout) {
                        unpack_members(archive, zip_file, layout, target, queue, in_place);
                        return;
                    }
                    const ZipArchive own_archive(zip_file);
                    unpack_members(own_archive, zip_file, layout, target, queue, in_place);
                } catch (...) {
                    queue.fail(std::current_exception());
                }
            });
        }
        unpack_members(archive, zip_file, layout, target, queue, in_place);
    }
    queue.rethrow_failure();
    return std::move(in_place).take();
}

// Refused before the first member is written when the members' listed sizes would not leave
// the disk's margin free: a small archive can list gigabytes. Members unpacked early already
// hold their room, and moving them into place takes no more; the refusal still names what
// the whole archive needs.
void require_room(const std::vector<MemberPlan>& plans, const std::string& extract_dir,
                  const std::optional<EarlyFiles>& early) {
    std::uint64_t listed = 0;
    std::uint64_t still_needed = 0;
    for (const MemberPlan& plan : plans) {
        if (plan.path && !plan.path->folder && plan.info.size) {
            listed += *plan.info.size;
            if (!(early && early->has(plan.index, plan.info))) {
                still_needed += *plan.info.size;
            }
        }
    }
    const std::optional<DiskSpace> space = disk_space(extract_dir);
    if (!space) {
        return;
    }
    const std::uint64_t margin = free_space_margin(space->capacity);
    if (!fits_with_margin(*space, still_needed, margin)) {
        throw ZipError("its members need " + human_size(static_cast<double>(listed)) + ", and " +
                       room_left_text(extract_dir, *space, margin));
    }
}

// Where each member's data lies, read from the archive's own records; nothing when they
// cannot be read that way or list another number of members than libzip does: members are
// then read through libzip, and none unpacked early is used.
std::optional<ZipLayout> layout_of(const std::string& zip_file, std::uint64_t member_count) {
    try {
        ZipLayout layout = read_zip_layout(zip_file);
        if (layout.members.size() == member_count) {
            return layout;
        }
    } catch (const ZipError&) {
    }
    return std::nullopt;
}

std::optional<EarlyFiles> early_files(EarlyMembers* early, const std::optional<ZipLayout>& layout) {
    if (early == nullptr || early->empty() || !layout) {
        return std::nullopt;
    }
    return std::optional<EarlyFiles>(std::in_place, *early, layout->members);
}

// Logged from the caller's thread once unpacking ends, in the archive's order: a log sink
// may expect its lines from one thread.
void log_skipped(const std::vector<MemberPlan>& plans) {
    for (const MemberPlan& plan : plans) {
        if (!plan.path) {
            tPrint(skipped_member_line(plan));
        }
    }
}

}  // namespace

FilesInPlace unzip_archive(const std::string& zip_file, const std::string& extract_dir,
                           const ReservedNames& reserved, const std::string& installation,
                           EarlyMembers* early) {
    std::vector<MemberPlan> plans;
    FilesInPlace in_place;
    try {
        const ZipArchive archive(zip_file);
        plans = plan_members(archive, reserved);
        const std::optional<ZipLayout> layout = layout_of(zip_file, archive.member_count());
        const std::optional<EarlyFiles> early_unpacked = early_files(early, layout);
        require_room(plans, extract_dir, early_unpacked);
        in_place = unpack(zip_file, archive, layout,
                          UnpackTarget{extract_dir, installation, early_unpacked}, plans);
    } catch (const std::exception& failure) {
        log_skipped(plans);
        throw UnzipError("cannot unpack " + zip_file + ": " + failure.what());
    }
    log_skipped(plans);
    return in_place;
}
