#include "regex.h"

#include <pcre2.h>

#include <stdexcept>

namespace {

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) {
        return "error " + std::to_string(code);
    }
    return reinterpret_cast<const char*>(buffer);
}

}  // namespace

void Regex::CodeDeleter::operator()(pcre2_code* code) const { pcre2_code_free(code); }

Regex::Regex(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error,
                              &error_offset, nullptr));
    if (!code_) {
        throw std::invalid_argument("bad regular expression '" + std::string(pattern) +
                                    "' at " + std::to_string(error_offset) + ": " +
                                    error_text(error));
    }
}

std::optional<RegexMatch> Regex::search(std::string_view subject) const {
    const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    if (!data) {
        throw std::bad_alloc();
    }
    const int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                   subject.size(), 0, 0, data.get(), nullptr);
    if (result == PCRE2_ERROR_NOMATCH) {
        return std::nullopt;
    }
    if (result < 0) {
        throw std::runtime_error("regular expression search failed: " + error_text(result));
    }
    const PCRE2_SIZE* span = pcre2_get_ovector_pointer(data.get());
    return RegexMatch{std::string(subject.substr(span[0], span[1] - span[0])), span[0]};
}

std::string describe(const std::optional<RegexMatch>& outcome) {
    if (!outcome) {
        return "no match";
    }
    return "match '" + outcome->text + "' at " + std::to_string(outcome->offset);
}
