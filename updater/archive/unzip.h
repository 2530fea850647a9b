#pragma once

#include "reserved_names.h"
#include "updater/files/files_in_place.h"

#include <stdexcept>
#include <string>

class EarlyMembers;

// An archive that could not be unpacked: not a ZIP file, damaged, or a member that cannot
// be written. The description names the archive.
class UnzipError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Unpacks every member of the ZIP archive `zip_file` below the existing folder
// `extract_dir` (both UTF-8) at the member's relative path, making folders as needed and
// replacing files already there. Each file appears whole or not at all: a damaged member
// leaves nothing behind. No link is ever made: a link member becomes a plain file holding
// the link's target. Unix permission bits (read, write, execute) and modification times
// come with the members. A member that is absolute, names a drive, climbs out of
// `extract_dir` or has a name Windows cannot store is skipped, and so is a file member that a
// later member of the same name replaces; each skipped member is logged once unpacking ends
// ("Skipping member <name>: <why>"). Members are unpacked on two threads, each
// streaming through a fixed buffer. Throws UnzipError; files unpacked before the failure
// stay.
//
// `reserved` are the names the caller keeps for its own files and folders at the top of the
// folder the unpacked tree is laid over: the working folder itself, the record, the lock, the
// manifest and the archives. A member whose path starts with one of them ("my_tmp/x", or
// "my_tmp" alone), compared as the file system compares names, is skipped and logged the same
// way, with the reserved name's reason.
//
// `installation`, when given, is the folder the unpacked tree will be laid over. A file
// member whose file there already has exactly the member's content and the permission bits it
// would be created with is not written: the extraction folder gets a second name of that very
// file instead (where the system allows one), and the returned FilesInPlace lists it with the
// member's time, for merge_dir_contents to leave it in place.
//
// `early`, when given, holds members unpacked while the archive was still arriving
// (EarlyUnpacking). A member the central directory lists with exactly the data, method, size
// and CRC-32 one of them was unpacked from is moved into place from there instead of being
// unpacked again; every other member is unpacked as usual.
FilesInPlace unzip_archive(const std::string& zip_file, const std::string& extract_dir,
                           const ReservedNames& reserved = {}, const std::string& installation = {},
                           EarlyMembers* early = nullptr);
