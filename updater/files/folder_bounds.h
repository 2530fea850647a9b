#pragma once

#include <optional>
#include <string>
#include <string_view>

// Whether `path` is `folder` or lies below it. Both are absolute, resolved and '/'-separated;
// names compare as the file system compares them (on Windows without regard to case).
bool lies_within(std::string_view folder, std::string_view path);

// The folders a merge may write into, decided by where they really lie once every link is
// resolved: within the installation, and outside its working folder, which goes when the
// update ends. A folder link inside the installation may lead to another of its folders
// (products ship `lib -> lib64`), never out of it.
class FolderBounds {
public:
    // Both resolved paths.
    FolderBounds(std::string installation, std::string working_folder)
        : installation_(std::move(installation)), working_folder_(std::move(working_folder)) {}

    // Why the folder shown as `shown`, which really lies at `resolved`, must not be written
    // into; nothing when it may.
    std::optional<std::string> refusal(const std::string& shown, const std::string& resolved) const;

private:
    std::string installation_;
    std::string working_folder_;
};
