#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

// Where a search found its pattern.
struct RegexMatch {
    std::string text;
    std::size_t offset = 0;  // in bytes from the subject's start
};

// A compiled Perl-style regular expression over UTF-8 text, with Unicode properties: \w
// takes letters and digits of every script. Subjects that are not valid UTF-8 are searched
// as far as they are valid and never raise an error.
class Regex {
public:
    // Throws std::invalid_argument when the pattern does not compile.
    explicit Regex(std::string_view pattern);

    // The first match anywhere in `subject`, or nothing.
    std::optional<RegexMatch> search(std::string_view subject) const;

private:
    struct CodeDeleter {
        void operator()(pcre2_real_code_8* code) const;
    };
    std::unique_ptr<pcre2_real_code_8, CodeDeleter> code_;
};

// A search's outcome as a log line shows it: the matched text and its place, or "no match".
std::string describe(const std::optional<RegexMatch>& outcome);
