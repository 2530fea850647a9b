#pragma once

#include "decode_jobs.h"
#include "early_members.h"
#include "reserved_names.h"
#include "zip_stream_scanner.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Unpacks an archive's members from its bytes as they arrive, so that unpacking is mostly
// done by the time the download ends. The members are found by their local headers
// (ZipStreamScanner); each one's data goes to one of two threads that unpack it into
// `staging_folder` under a temporary name. What is there is only a proposal: unzip_archive
// takes a file from there only for a member its central directory lists with the same bytes,
// and unpacks everything else as usual.
//
// appended() and restarted() come from the downloading thread; appended() waits while the
// unpacking threads are a few MB behind. Nothing here fails: a member that cannot be unpacked
// this way (damaged, a file that cannot be written, one whose sizes follow its data) is simply
// left to the usual unpacking. Staged files never take the room the download needs: when the
// disk would keep less than its margin and 8 MB more, everything staged is removed and the
// rest is left to the usual unpacking, which then finds the disk as it would have.
class EarlyUnpacking : private ZipStreamSink {
public:
    // Starts the threads. `staging_folder` (UTF-8), whose parent exists, is made when the
    // first member to unpack arrives: an archive with none makes no folder. One that cannot
    // be made leaves every member to the usual unpacking.
    //
    // `installation`, when given, is the folder the unpacked tree will be laid over. A member
    // whose local header names a file there of the member's size is left to the usual
    // unpacking, which leaves a file that already is the member where it is instead of
    // writing it again: most files of a new release are those of the release before.
    //
    // A member that unzip_archive would skip, for its name or for starting with one of the
    // `reserved` names, is not unpacked either.
    explicit EarlyUnpacking(std::string staging_folder, std::string installation = {},
                            ReservedNames reserved = {});
    // Stops the threads and removes the staging folder with every file still in it.
    ~EarlyUnpacking() override;
    EarlyUnpacking(const EarlyUnpacking&) = delete;
    EarlyUnpacking& operator=(const EarlyUnpacking&) = delete;

    // The archive's next bytes, exactly as the archive file gets them.
    void appended(std::string_view bytes);
    // The archive starts over from its first byte: nothing unpacked so far counts, and
    // nothing more is.
    void restarted();

    // Call once the whole archive has arrived, from the thread that gave its bytes: waits for
    // the threads to unpack what they were given, and returns the members they unpacked
    // (none after a restart).
    EarlyMembers& finish();

private:
    void member_begins(const LocalHeader& header) override;
    void member_data(std::string_view bytes) override;
    void member_ends() override;
    void unpack_jobs();
    void give_up_for_room();
    // Stops the threads and removes the staging folder with every file in it.
    void drop_everything_staged();
    void stop_threads();

    bool skipped_for_its_name(const LocalHeader& header) const;
    bool maybe_installed(const LocalHeader& header) const;
    bool staging_folder_made();

    const std::string staging_folder_;
    const std::string installation_;
    const ReservedNames reserved_;
    EarlyMembers members_;
    DecodeJobs jobs_;
    ZipStreamScanner scanner_;
    std::shared_ptr<DecodeJob> current_;  // of the member whose data arrives now
    bool spoiled_ = false;
    bool staging_folder_made_ = false;
    // The sizes of the members started and not yet unpacked, whose room the disk still owes.
    std::atomic<std::uint64_t> staging_{0};
    std::vector<std::thread> threads_;  // last: started once everything they use is in place
};
