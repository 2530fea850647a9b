#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

// A fresh path for a temporary file in the folder of `final_path`: ".update-", twelve random
// lower-case hexadecimal digits and ".part", so leftovers of a crash are easy to recognise.
// The name does not grow with the target's: a target named near the file system's limit of
// 255 bytes gets one all the same.
std::string temp_path_beside(const std::string& final_path);

// Removes the temporary files that writes in the folder of `final_path` left there when the
// process was killed before moving them into place. Only plain files with a name of the form
// temp_path_beside makes are touched; a file that cannot be removed is left for the next time.
// The name does not tell which write made the file, so this is only for a folder no other
// writer is using: the installation's lock keeps other runs out. Leftovers of the form earlier
// versions made, the target's own name with ".part-" and twelve such digits, go too.
void remove_leftover_temporaries(const std::string& final_path);

// A new file under a temporary name beside `final_path`, open for binary writing. It is
// removed when the object goes away, unless placed() tells that it was moved into place.
class TemporaryFile {
public:
    // Creates the file with `permission_bits` (less the umask's) under a name no other file
    // has. Throws std::system_error naming `final_path`: the temporary name says nothing to
    // the reader of a message.
    explicit TemporaryFile(const std::string& final_path, unsigned permission_bits = 0666);
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Gathers up to `bytes` of writes before handing them to the file system, for a file
    // written in many small pieces: each write to the system also updates the file's time,
    // a journal entry of its own. Call before the first write.
    void buffer_writes(std::size_t bytes);
    // Appends bytes. Throws std::system_error.
    void write(std::string_view bytes);
    // Hands what was written to the file system, so that it can be read back. Throws
    // std::system_error.
    void flush();
    // Drops everything written so far. Throws std::system_error.
    void truncate();
    // Pushes what was written down to the disk. Throws std::system_error.
    void sync();
    // Closes the file; it stays until placed or destroyed. Throws std::system_error when the
    // last writes fail.
    void close();
    void placed() { placed_ = true; }

    const std::string& path() const { return path_; }

private:
    [[noreturn]] void fail(const std::string& doing) const;

    std::string final_path_;
    std::string path_;
    std::unique_ptr<char[]> buffer_;  // declared before file_: it must outlive the stream
    std::FILE* file_ = nullptr;
    bool placed_ = false;
    std::uint64_t written_ = 0;
    std::uint64_t written_out_ = 0;  // how far the disk has been asked to write
};

// A file written under a temporary name beside its final place and moved there only when
// complete, so the final path always holds either the old file or the whole new one. Until
// commit() succeeds nothing at the final path changes; an uncommitted temporary file is
// removed when the object goes away.
class AtomicFile {
public:
    // Creates the temporary file in final_path's folder. Throws std::system_error.
    explicit AtomicFile(std::string final_path);
    // One that holds a larger file's bytes from `first_byte` on (a range of it fetched on its
    // own): size() counts from there, so a range download appends to it as to the whole file.
    AtomicFile(std::string final_path, std::uint64_t first_byte);
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes. Throws std::system_error.
    void write(std::string_view bytes);
    // Drops everything written so far, to start over.
    void restart();
    // Hands what was written to the file system, so that temp_path() can be read before the
    // commit. Throws std::system_error.
    void flush() { temp_.flush(); }
    std::uint64_t size() const { return size_; }
    // The byte of the larger file that the temporary file's first byte holds; 0 for a whole file.
    std::uint64_t first_byte() const { return first_byte_; }

    // Writes the content to disk, gives it the permission bits of the file it replaces (if
    // any) and moves it to the final path. Throws std::system_error; the final path is then
    // untouched.
    void commit();

    const std::string& final_path() const { return final_path_; }
    const std::string& temp_path() const { return temp_.path(); }

private:
    std::string final_path_;
    TemporaryFile temp_;
    std::uint64_t first_byte_ = 0;
    std::uint64_t size_ = 0;
};
