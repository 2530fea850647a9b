#pragma once

// The judge's table: one row per request, what was asked and what came back, and the
// helpers that write the rows short. Shared by the files that hold the rows.

#include "updater/net/download_judge.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <utility>

namespace judge_table {

using Range = ContentRange;

// One request: what was asked, what came back, what the download makes of it.
struct JudgeCase {
    std::string name;
    Expectation asked;
    std::optional<AnswerHead> head;  // none: no answer
    CURLcode code = CURLE_OK;
    std::uint64_t body = 0;  // bytes of the body stored (after the offset, when appended)
    Verdict verdict = Verdict::done;
    BodyUse use = BodyUse::replace;  // when there was an answer
    std::string reason = {};         // a part of the reason
    bool stalled = false;
};

inline std::ostream& operator<<(std::ostream& out, const JudgeCase& c) { return out << c.name; }

inline Expectation whole() { return {}; }

inline Expectation rest_from(std::uint64_t offset, std::optional<std::uint64_t> total = 1000,
                             std::string validator = "\"v1\"") {
    Expectation asked;
    asked.offset = offset;
    asked.total = total;
    asked.validator = std::move(validator);
    return asked;
}

// Range mode: bytes [offset, end) of a file of 1000 bytes.
inline Expectation range_of(std::uint64_t offset, std::uint64_t end,
                            std::string validator = "\"v1\"") {
    Expectation asked = rest_from(offset, 1000, std::move(validator));
    asked.end = end;
    return asked;
}

inline Expectation checking_end_at(std::uint64_t offset) {
    Expectation asked = rest_from(offset, std::nullopt);
    asked.checking_end = true;
    return asked;
}

inline Expectation capped(Expectation asked, std::uint64_t max_bytes) {
    asked.max_bytes = max_bytes;
    return asked;
}

inline AnswerHead answer(long status, std::optional<std::uint64_t> length = std::nullopt,
                         std::optional<ContentRange> range = std::nullopt,
                         std::string validator = "\"v1\"") {
    AnswerHead head;
    head.status = status;
    head.content_length = length;
    head.content_range = range;
    head.validator = std::move(validator);
    return head;
}

inline AnswerHead unframed(AnswerHead head) {
    head.framed = false;
    return head;
}

// Its test is in test_download_judge.cpp; the rows are instantiated where they are written.
class Judging : public testing::TestWithParam<JudgeCase> {};

}  // namespace judge_table
