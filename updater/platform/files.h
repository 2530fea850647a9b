#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

// File operations whose safe form differs between POSIX and Windows. Paths are UTF-8.

// Creates and opens a new file for binary writing; fails if the name exists. On POSIX the
// file gets `permission_bits` less those the process's umask withholds (by default the bits
// a newly created file normally gets); Windows has no such bits. Returns nullptr with errno
// set.
std::FILE* create_new_file(const std::string& path, unsigned permission_bits = 0666);

// The process's umask: the permission bits (of 0777) withheld from every file it creates.
// Nothing when the system cannot tell or has no such bits. Read anew at each call, a few
// system calls' worth.
std::optional<unsigned> process_umask();

// Pushes what was written to the file down to the disk. Throws std::system_error.
void sync_file(std::FILE* file);

// Starts writing bytes [from, to) of the file out to the disk and returns without waiting,
// so that the sync_file at the end of a large file finds most of it written already rather
// than writing it all then. Only a hint: where the system has no such call nothing happens,
// and a failure is left for sync_file to report.
void start_writing_out(std::FILE* file, std::uint64_t from, std::uint64_t to);

// Moves `from` over `to` in one step: `to` is either the old file or the new one, never a
// mix. Both lie in the same folder. Throws std::system_error.
void replace_file(const std::string& from, const std::string& to);

// Moves the file `from` to `to` (a file there is replaced) in one step, within one file
// system. Returns false, changing nothing, when the two lie on different file systems, so the
// caller can copy instead. Throws std::system_error for any other failure.
bool move_file_replacing(const std::string& from, const std::string& to);

// Moves the folder `from`, with everything below it, to `to` in one step, but only where
// nothing at all stands at `to` (not even a link). Returns false, changing nothing, when it
// cannot be done that way: something stands there, the two lie on different file systems,
// a file below `from` is open (Windows), or the system has no such move. Never throws.
bool move_folder_where_absent(const std::string& from, const std::string& to);

// Paths handed out one at a time, so that whoever holds many of them may keep them in a form
// of its own (PathList).
class PathSequence {
public:
    virtual ~PathSequence() = default;
    virtual void for_each(const std::function<void(const std::string& path)>& visit) const = 0;
};

// Makes sure what was written below `folder` is on the disk, so a power cut cannot leave
// it half-written after a later step claims it complete. `files` are the files written;
// systems that can flush a whole file system at once need only the folder.
// Throws std::system_error.
void flush_to_disk(const std::string& folder, const PathSequence& files);

// Writes out to the disk what the file system holding `folder` so far keeps only in memory,
// and returns once it is written, so that a later flush_to_disk finds little left to write.
// Only a hint: Windows writes such pages out on its own within about a second, so nothing
// happens there, and a failure is left for flush_to_disk to report.
void write_out_file_system(const std::string& folder);

// What stands at a path, seen without following a link.
enum class EntryKind {
    none,
    folder,  // a folder of its own
    other,   // a file, a link (also one to a folder; on Windows also a junction), a FIFO, ...
};
EntryKind entry_kind(const std::string& path);

// Removes the entry at `path` itself, which is not a folder of its own: a link is removed,
// never what it leads to. Throws std::system_error.
void remove_entry_itself(const std::string& path);
