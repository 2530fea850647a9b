/*
 * Walks the comment word by word and returns the value of the one field asked for, scanning to the
 * end so that a second occurrence is noticed.
 */
#include "trusted_comment.h"

#include "minisign.h"

namespace {

constexpr std::string_view separators = " \t";

}  // namespace

std::optional<std::string> trusted_field(std::string_view comment, std::string_view name) {
    std::optional<std::string> found;
    std::size_t start = comment.find_first_not_of(separators);
    while (start != std::string_view::npos) {
        const std::size_t end = comment.find_first_of(separators, start);
        const std::string_view word = comment.substr(start, end - start);
        const std::size_t colon = word.find(':');
        // Only the first colon splits, so the value of "expires:2027-01-15T12:00:00Z" keeps its
        // own colons.
        if (colon != std::string_view::npos && word.substr(0, colon) == name) {
            if (found) {
                throw SignatureError("the trusted comment holds more than one \"" +
                                     std::string(name) + ":\" field");
            }
            found = std::string(word.substr(colon + 1));
        }
        // After the last word `end` is npos, the search finds nothing and the loop ends.
        start = comment.find_first_not_of(separators, end);
    }
    return found;
}
