#include "caseless.h"

#include "ascii_text.h"

#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <new>

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

bool is_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// PCRE2 matches `a` as a literal anchored at both ends, with its Unicode case folding.
bool equal_by_case_folding(std::string_view a, std::string_view b) {
    int error = 0;
    PCRE2_SIZE error_offset = 0;
    const std::unique_ptr<pcre2_code, CodeDeleter> code(pcre2_compile(
        reinterpret_cast<PCRE2_SPTR>(a.data()), a.size(),
        PCRE2_LITERAL | PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ANCHORED |
            PCRE2_ENDANCHORED,
        &error, &error_offset, nullptr));
    if (!code) {
        return a == b;  // not UTF-8
    }
    const std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) {
        throw std::bad_alloc();
    }
    const int result = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(b.data()), b.size(),
                                   0, 0, data.get(), nullptr);
    return result >= 0 || (result != PCRE2_ERROR_NOMATCH && a == b);
}

}  // namespace

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // Only letters beyond ASCII need the folding tables: the Kelvin sign folds to "k", the
    // long s to "s".
    if (is_ascii(a) && is_ascii(b)) {
        return equal_ignoring_ascii_case(a, b);
    }
    return equal_by_case_folding(a, b);
}
