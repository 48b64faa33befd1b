#pragma once

// For the core's GoogleTest programs (header only: the library itself has no GoogleTest).

#include <gtest/gtest.h>
#include <string>
#include <string_view>

namespace vandrel::test {

// A table row's name as GoogleTest takes it in a test's name: letters and digits stay, every
// other run of characters becomes one underscore.
inline std::string CaseName(std::string_view name)
{
    std::string out;
    for (const char c : name) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (plain)
            out += c;
        else if (!out.empty() && out.back() != '_')
            out += '_';
    }
    while (!out.empty() && out.back() == '_')
        out.pop_back();
    return out;
}

// INSTANTIATE_TEST_SUITE_P's name generator for rows that have a `name`.
struct RowName
{
    template <typename Row> std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        return CaseName(info.param.name);
    }
};

} // namespace vandrel::test
