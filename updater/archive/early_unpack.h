#pragma once

#include "decode_jobs.h"
#include "early_members.h"
#include "zip_stream_scanner.h"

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
// this way (damaged, no room left on the disk, a file that cannot be written, one whose sizes
// follow its data) is simply left to the usual unpacking.
class EarlyUnpacking : private ZipStreamSink {
public:
    // Makes `staging_folder` (UTF-8), whose parent exists, and starts the threads. Throws
    // std::system_error when the folder cannot be made.
    explicit EarlyUnpacking(std::string staging_folder);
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
    void stop_threads();

    const std::string staging_folder_;
    EarlyMembers members_;
    DecodeJobs jobs_;
    ZipStreamScanner scanner_;
    std::shared_ptr<DecodeJob> current_;  // of the member whose data arrives now
    bool spoiled_ = false;
    std::vector<std::thread> threads_;  // last: started once everything they use is in place
};
