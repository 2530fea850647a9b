#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// A file written under a temporary name beside its final place and moved there only when
// complete, so the final path always holds either the old file or the whole new one. Until
// commit() succeeds nothing at the final path changes; an uncommitted temporary file is
// removed when the object goes away.
// A fresh name for a temporary file beside `final_path`: the name with ".part-" and random
// hexadecimal digits appended, so leftovers of a crash are easy to recognise.
std::string temp_path_beside(const std::string& final_path);

// A new temporary file beside `final_path`, opened for binary writing with
// `permission_bits` (less the umask), under a name no other file has. Throws
// std::system_error naming the path when it cannot be created.
struct NewTemporaryFile {
    std::string path;
    std::FILE* file;
};
NewTemporaryFile create_temporary_beside(const std::string& final_path,
                                         unsigned permission_bits = 0666);

// Removes the temporary files that writes of `final_path` left beside it when the process was
// killed before moving them into place. Only names temp_path_beside makes for that path are
// touched; a file that cannot be removed is left for the next time.
void remove_leftover_temporaries(const std::string& final_path);

class AtomicFile {
public:
    // Creates the temporary file in final_path's folder. Throws std::system_error.
    explicit AtomicFile(std::string final_path);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Appends bytes. Throws std::system_error.
    void write(std::string_view bytes);
    // Drops everything written so far, to start over.
    void restart();
    std::uint64_t size() const { return size_; }

    // Writes the content to disk, gives it the permission bits of the file it replaces (if
    // any) and moves it to the final path. Throws std::system_error; the final path is then
    // untouched.
    void commit();

    const std::string& final_path() const { return final_path_; }
    const std::string& temp_path() const { return temp_path_; }

private:
    void close();

    std::string final_path_;
    std::string temp_path_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    bool committed_ = false;
};
