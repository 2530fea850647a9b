#include "unzip.h"

#include "member_folders.h"
#include "member_path.h"
#include "unpacked_file.h"
#include "zip_archive.h"
#include "updater/log/log.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <thread>
#include <vector>

namespace {

constexpr unsigned unpack_threads = 2;
constexpr std::size_t buffer_size = 256 * 1024;

// The members still to unpack, handed out one at a time to the threads, and the first
// failure, which stops them all.
class MemberQueue {
public:
    explicit MemberQueue(std::uint64_t count) : count_(count) {}

    // The next member's index, or nothing when all are taken or a thread failed.
    std::optional<std::uint64_t> next() {
        if (stopped()) {
            return std::nullopt;
        }
        const std::uint64_t index = next_.fetch_add(1, std::memory_order_relaxed);
        return index < count_ ? std::optional(index) : std::nullopt;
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
    const std::uint64_t count_;
    std::atomic<std::uint64_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::exception_ptr failure_;
};

// The members skipped because their path starts with the caller's taken name. Collected from
// both threads and logged afterwards from the caller's, in the archive's order: a log sink
// may expect its lines from one thread.
class TakenNameMembers {
public:
    explicit TakenNameMembers(std::string_view name) : name_(name) {}

    bool refuses(const MemberPath& path) const {
        return !name_.empty() && first_component_is(path, name_);
    }

    void add(std::uint64_t index, std::string member) {
        const std::lock_guard lock(mutex_);
        skipped_.emplace_back(index, std::move(member));
    }

    void log() {
        const std::lock_guard lock(mutex_);
        std::sort(skipped_.begin(), skipped_.end());
        for (const auto& [index, member] : skipped_) {
            tPrint("Skipping member " + member + ": " + std::string(name_) +
                   " is the working folder's name");
        }
    }

private:
    const std::string_view name_;
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t, std::string>> skipped_;
};

class MemberUnpacker {
public:
    MemberUnpacker(const ZipArchive& archive, const std::string& extract_dir,
                   const MemberQueue& queue, TakenNameMembers& taken)
        : archive_(archive), extract_dir_(extract_dir), queue_(queue), taken_(taken),
          folders_(extract_dir), buffer_(buffer_size) {}

    void unpack(std::uint64_t index) {
        const ZipMemberInfo info = archive_.member(index);
        const std::optional<MemberPath> path = safe_member_path(info.name);
        if (!path) {
            return;
        }
        if (taken_.refuses(*path)) {
            taken_.add(index, info.name);
            return;
        }
        if (path->folder) {
            folders_.make(path->relative);
            return;
        }
        const std::size_t slash = path->relative.rfind('/');
        if (slash != std::string::npos) {
            folders_.make(path->relative.substr(0, slash));
        }
        write_file(index, info, extract_dir_ + "/" + path->relative);
    }

private:
    // The member's file is kept only when its last read succeeded: libzip reports a CRC
    // mismatch only then, after handing out all the (wrong) data.
    void write_file(std::uint64_t index, const ZipMemberInfo& info, const std::string& target) {
        ZipMemberReader reader = archive_.open_member(index);
        UnpackedFile file(target, info.permissions);
        std::uint64_t written = 0;
        while (const std::size_t count = reader.read(buffer_)) {
            if (queue_.stopped()) {
                return;
            }
            file.write(std::span(buffer_.data(), count));
            written += count;
        }
        if (info.size && written != *info.size) {
            throw ZipError("member " + info.name + ": " + std::to_string(written) +
                           " bytes where the archive lists " + std::to_string(*info.size));
        }
        file.commit(info.modified);
    }

    const ZipArchive& archive_;
    const std::string& extract_dir_;
    const MemberQueue& queue_;
    TakenNameMembers& taken_;
    MemberFolders folders_;
    std::vector<char> buffer_;
};

void unpack_members(const ZipArchive& archive, const std::string& extract_dir,
                    MemberQueue& queue, TakenNameMembers& taken) {
    try {
        MemberUnpacker unpacker(archive, extract_dir, queue, taken);
        while (const std::optional<std::uint64_t> index = queue.next()) {
            unpacker.unpack(*index);
        }
    } catch (...) {
        queue.fail(std::current_exception());
    }
}

void unpack(const std::string& zip_file, const std::string& extract_dir,
            TakenNameMembers& taken) {
    const ZipArchive archive(zip_file);
    const std::uint64_t count = archive.member_count();
    MemberQueue queue(count);
    {
        std::vector<std::jthread> helpers;
        const std::uint64_t threads = std::clamp<std::uint64_t>(count, 1, unpack_threads);
        for (std::uint64_t i = 1; i < threads; ++i) {
            // A zip_t reads through one file position, so each thread opens its own.
            helpers.emplace_back([&] {
                try {
                    const ZipArchive own_archive(zip_file);
                    unpack_members(own_archive, extract_dir, queue, taken);
                } catch (...) {
                    queue.fail(std::current_exception());
                }
            });
        }
        unpack_members(archive, extract_dir, queue, taken);
    }
    queue.rethrow_failure();
}

}  // namespace

void unzip_archive(const std::string& zip_file, const std::string& extract_dir,
                   std::string_view taken_name) {
    TakenNameMembers taken(taken_name);
    try {
        unpack(zip_file, extract_dir, taken);
    } catch (const std::exception& failure) {
        taken.log();
        throw UnzipError("cannot unpack " + zip_file + ": " + failure.what());
    }
    taken.log();
}
