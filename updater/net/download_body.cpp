#include "download_body.h"

#include "download_progress.h"
#include "updater/platform/fs_path.h"

#include <filesystem>
#include <system_error>

BodyStore::BodyStore(AtomicFile& file, const DownloadOptions& options, const std::string& folder)
    : file_(file), options_(options), folder_(folder.empty() ? "." : folder) {}

void BodyStore::reset() {
    plan_.reset();
    discarded_ = 0;
    refusal_.reset();
}

void BodyStore::plan(const Expectation& asked, const AnswerHead& head) {
    plan_ = plan_body(asked, head);
    if (plan_->use == BodyUse::replace && file_.size() > 0) {
        file_.restart();
    }
    if (plan_->use == BodyUse::refuse) {
        refusal_ = plan_->refusal;
    }
}

bool BodyStore::holds_the_file() const {
    return plan_ && (plan_->use == BodyUse::replace || plan_->use == BodyUse::append);
}

std::size_t BodyStore::store(std::string_view bytes) {
    switch (plan_->use) {
    case BodyUse::refuse:
        return 0;
    case BodyUse::discard:
        // An error page is not the file; one without end must not keep the run going.
        discarded_ += bytes.size();
        return discarded_ > options_.limits.max_error_body ? 0 : bytes.size();
    case BodyUse::replace:
    case BodyUse::append:
        break;
    }
    if (options_.max_bytes && file_.size() + bytes.size() > *options_.max_bytes) {
        refusal_ = Judgement{Verdict::give_up, "the file is larger than the limit of " +
                                                   std::to_string(*options_.max_bytes) + " bytes"};
        return 0;
    }
    if (!leaves_free_space_reserve(bytes.size())) {
        return 0;
    }
    file_.write(bytes);
    return bytes.size();
}

// Checked before every write, so the disk never fills: other programs need the space too.
bool BodyStore::leaves_free_space_reserve(std::size_t incoming) {
    std::error_code error;
    const auto space = std::filesystem::space(fs_path(folder_), error);
    const std::uint64_t reserve = options_.limits.free_space_reserve;
    if (error || space.available >= reserve + incoming) {
        return true;  // a file system that cannot tell is written as before
    }
    refusal_ = Judgement{Verdict::give_up,
                         "stopped to keep " + human_size(static_cast<double>(reserve)) +
                             " free on the disk of " + folder_ + " (" +
                             human_size(static_cast<double>(space.available)) + " left)"};
    return false;
}
