#include "regular_file_stream.h"

#include "updater/platform/regular_file.h"

#include <ext/stdio_filebuf.h>

// libstdc++'s file buffer over a descriptor opened elsewhere: it reads and seeks as
// std::ifstream's does, and closes the descriptor when it goes.
using DescriptorBuffer = __gnu_cxx::stdio_filebuf<char>;

RegularFileStream::RegularFileStream(const std::string& path) : std::istream(nullptr) {
    const int fd = open_regular_file(path, failure_);
    if (fd < 0) {
        setstate(std::ios::failbit);
        return;
    }
    auto file = std::make_unique<DescriptorBuffer>(fd, std::ios::in | std::ios::binary);
    if (!file->is_open()) {
        close_regular_file(fd);
        failure_ = "cannot read from its descriptor";
        setstate(std::ios::failbit);
        return;
    }
    file_ = std::move(file);
    rdbuf(file_.get());
}

RegularFileStream::~RegularFileStream() = default;
