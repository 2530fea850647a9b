#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A member as its local header describes it, before the central directory is there to say
// what the archive holds.
struct LocalHeader {
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;
    std::uint64_t data_offset = 0;  // where its data starts in the archive
    std::string name;               // as stored, unchecked
};

// Told of the members a ZipStreamScanner finds, in the archive's order.
class ZipStreamSink {
public:
    virtual ~ZipStreamSink() = default;
    virtual void member_begins(const LocalHeader& header) = 0;
    // The member's next data bytes, as the archive holds them (compressed).
    virtual void member_data(std::string_view bytes) = 0;
    virtual void member_ends() = 0;
};

// Finds a ZIP archive's members in its bytes as they arrive, by the local header each
// member's data follows. The scan stops for good at the first record that is not a local
// header (the central directory's first, normally), and at a member whose sizes follow its
// data or lie in a ZIP64 field: without them the next header cannot be found.
class ZipStreamScanner {
public:
    explicit ZipStreamScanner(ZipStreamSink& sink) : sink_(sink) {}

    // The archive's next bytes.
    void feed(std::string_view bytes);
    bool stopped() const { return state_ == State::stopped; }

private:
    enum class State { header, name_and_extra, data, stopped };

    std::size_t take_header(std::string_view bytes);
    void header_complete();
    std::size_t skip_name_and_extra(std::string_view bytes);
    std::size_t pass_data(std::string_view bytes);
    void begin_data();

    ZipStreamSink& sink_;
    State state_ = State::header;
    std::string header_bytes_;
    LocalHeader current_;
    std::uint64_t left_ = 0;    // of the name and extra field, or of the data
    std::size_t name_left_ = 0;  // of the name, which comes first
    std::uint64_t offset_ = 0;  // of the next byte fed; each step counts what it used
};
