#pragma once

#include <gtest/gtest.h>

#include <string>

// Names each case of a parameterised test after the `name` member of its parameter, so a
// failure names the row of the table:
//   INSTANTIATE_TEST_SUITE_P(Table, SomeTest, testing::ValuesIn(rows), CaseName());
struct CaseName {
    template <class Case>
    std::string operator()(const testing::TestParamInfo<Case>& info) const {
        return info.param.name;
    }
};
