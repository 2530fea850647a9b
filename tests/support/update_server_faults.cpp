/*
 * Stores the misbehaviour a test asks for and carries out the two parts that happen while a body
 * is sent: the endless filler and the swap of content after a drop. The switches for one path
 * write to its Entry under the server's lock. take_answer copies what it finds there into an
 * Answer, so a switch thrown during a response takes effect with the next request. The server-wide
 * switches change the shared link or flags of Impl instead.
 */
#include "support/update_server_impl.h"

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

using namespace test_server;

namespace {

// One block, built on the first call and shared by all endless bodies. It must stay as long as the
// piece length send_endless asks for, chunk_size.
const char* filler() {
    static const std::string bytes(chunk_size, 'x');
    return bytes.data();
}

}  // namespace

void UpdateServer::Impl::send_endless(httplib::Response& response, const Answer& answer) {
    response.status = answer.endless->status;
    // httplib calls the provider after this function has returned, so it owns copies of the pacer
    // and counter and holds no reference to `answer`.
    auto provider = [pacer = make_pacer(answer.pacing), sent = answer.sent](
                        std::size_t offset, httplib::DataSink& sink) mutable {
        const auto count = pacer.next_piece(offset, chunk_size);
        // The pacer has ended the body, for example at the limit take_answer set; false makes
        // httplib drop the connection.
        if (!count) {
            return false;
        }
        *sent += *count;
        return sink.write(filler(), *count);
    };
    if (answer.endless->declared_length) {
        response.set_content_provider(
            *answer.endless->declared_length, content_type,
            [provider](std::size_t offset, std::size_t, httplib::DataSink& sink) mutable {
                // The length httplib still expects is left unused: with 1000 declared, a piece may
                // still be up to 65536 bytes.
                return provider(offset, sink);
            });
    } else {
        // sink.done() is never called, so the client sees no closing chunk.
        response.set_chunked_content_provider(content_type, provider);
    }
}

// Called by body_provider with no lock held. Answers under way keep the old content through their
// own shared_ptr.
void UpdateServer::Impl::republish(const std::string& relative) {
    std::lock_guard lock(mutex);
    Entry& entry = entries[relative];
    if (entry.republish) {
        entry.content = std::make_shared<const std::string>(std::move(*entry.republish));
        // A moved-from optional still holds a value; without the reset the next drop would publish
        // again.
        entry.republish.reset();
        ++entry.version;
    }
}

// With `times` 2, take_answer counts 2, 1, 0 and then serves normally; -1 stays -1.
void UpdateServer::fail_with_status(const std::string& relative, int status, int times) {
    impl_->change(relative, [&](Entry& entry) {
        entry.fail_status = status;
        entry.fail_times = times;
    });
}

// Spent by the next request answered with content; a redirect or failure status leaves it waiting.
void UpdateServer::drop_after(const std::string& relative, std::size_t bytes) {
    impl_->change(relative, [&](Entry& entry) { entry.pacing.drop_after = bytes; });
}

void UpdateServer::republish_on_drop(const std::string& relative, std::string content) {
    impl_->change(relative, [&](Entry& entry) { entry.republish = std::move(content); });
}

void UpdateServer::stall(const std::string& relative, std::chrono::milliseconds pause,
                         std::size_t after_bytes) {
    impl_->change(relative, [&](Entry& entry) {
        entry.pacing.stall = BodyPacing::Stall{pause, after_bytes};
    });
}

void UpdateServer::stall_first_tries(const std::string& relative,
                                     std::chrono::milliseconds pause) {
    // Ranges already stalled stay on record, so a second call does not stall them again;
    // clear_faults empties the record.
    impl_->change(relative, [&](Entry& entry) { entry.first_try_stall = pause; });
}

void UpdateServer::drip(const std::string& relative, std::chrono::milliseconds pause,
                        std::size_t bytes) {
    impl_->change(relative,
                  [&](Entry& entry) { entry.pacing.drip = BodyPacing::Drip{pause, bytes}; });
}

void UpdateServer::endless(const std::string& relative, int status,
                           std::optional<std::size_t> declared_length) {
    // Works without a put(), as take_answer looks at this before the content.
    impl_->change(relative,
                  [&](Entry& entry) { entry.endless = Endless{status, declared_length}; });
}

void UpdateServer::wrong_range(const std::string& relative, std::size_t first, std::size_t last,
                               bool range_requests_only) {
    impl_->change(relative, [&](Entry& entry) {
        entry.wrong_range = WrongRange{first, last, range_requests_only};
    });
}

void UpdateServer::without_length(const std::string& relative) {
    impl_->change(relative, [](Entry& entry) { entry.without_length = true; });
}

void UpdateServer::redirect_to_http(const std::string& relative) {
    const std::string target = "http" + impl_->url(relative).substr(std::string("https").size());
    impl_->change(relative, [&](Entry& entry) { entry.redirect_location = target; });
}

void UpdateServer::redirect(const std::string& relative, const std::string& target_relative) {
    const std::string target = impl_->url(target_relative);
    impl_->change(relative, [&](Entry& entry) { entry.redirect_location = target; });
}

void UpdateServer::clear_faults(const std::string& relative) {
    impl_->change(relative, [](Entry& entry) {
        // Zero alone switches the failure off, so fail_status may keep its old value.
        entry.fail_times = 0;
        entry.pacing = {};
        entry.first_try_stall.reset();
        entry.stalled_ranges.clear();
        entry.republish.reset();
        entry.endless.reset();
        entry.wrong_range.reset();
        entry.without_length = false;
        entry.redirect_location.clear();
    });
}

void UpdateServer::rate_limit(std::size_t bytes_per_second) {
    impl_->link.set_rate(bytes_per_second);
}

void UpdateServer::ignore_ranges(bool ignore) {
    std::lock_guard lock(impl_->mutex);
    impl_->ignore_ranges = ignore;
}

void UpdateServer::ignore_if_range(bool ignore) {
    std::lock_guard lock(impl_->mutex);
    impl_->ignore_if_range = ignore;
}
