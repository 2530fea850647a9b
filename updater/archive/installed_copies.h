#pragma once

#include "member_decoder.h"
#include "zip_archive.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

// Whether the installation already holds a member's file exactly as unpacking would write
// it, so the file can stay where it is instead of being written and moved again: most files
// of a new release are those of the release before. One object per thread.
class InstalledCopies {
public:
    // `installation` (UTF-8) is the folder the unpacked tree will be laid over.
    explicit InstalledCopies(std::string installation);

    // Whether the file at path_of(`relative`) is a regular file itself (not a link) in a folder
    // lying within the installation once links are resolved, has the member's size and the
    // permission bits the member would be created with, and holds exactly the bytes `decoder`
    // makes of the member's data `raw`. The member is decoded in full for that, its size and
    // CRC-32 checked as when it is written: a damaged member throws ZipError here as there.
    bool holds(const std::string& relative, const ZipMemberInfo& info, MemberDecoder& decoder,
               RawSource& raw);

    // The same for a member already unpacked into the file `unpacked`: its bytes are compared
    // with the installed file's.
    bool holds_copy(const std::string& relative, const ZipMemberInfo& info,
                    const std::string& unpacked);

    std::string path_of(const std::string& relative) const { return installation_ + "/" + relative; }

private:
    bool may_hold(const std::string& relative, const ZipMemberInfo& info);
    bool plain_file_as_created(const std::string& path, const ZipMemberInfo& info) const;
    bool folder_within(const std::string& relative_folder);
    bool same_bytes(const std::string& path, const ZipMemberInfo& info, MemberDecoder& decoder,
                    RawSource& raw);
    bool same_file_bytes(const std::string& installed_path, const std::string& unpacked_path);

    std::string installation_;
    std::string resolved_installation_;  // empty when it cannot be resolved: nothing is kept
    std::optional<unsigned> umask_;      // nothing: the bits cannot be compared, nothing is kept
    std::unordered_map<std::string, bool> folders_within_;
    std::vector<char> installed_bytes_;
    std::vector<char> unpacked_bytes_;
};
