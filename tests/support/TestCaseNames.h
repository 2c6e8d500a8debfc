#pragma once
// Readable names for the cases of a parameterised suite, so that CTest lists
// "Suite/Table.Test/DoneRowGrey" instead of the parameter's bytes.

#include <gtest/gtest.h>
#include <cctype>
#include <string>
#include <string_view>

// "shipped focused row" -> "ShippedFocusedRow"; anything but letters and
// digits separates words. A label with no letter or digit gives "Case".
inline std::string ReadableCaseName(std::string_view label)
{
    std::string name;
    bool startWord = true;
    for (const char ch : label) {
        const auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c)) {
            startWord = true;
            continue;
        }
        name += startWord ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
        startWord = false;
    }
    return name.empty() ? std::string("Case") : name;
}

// Generator for a case struct with a text member naming it, e.g.
// INSTANTIATE_TEST_SUITE_P(Moves, MoveTest, Values(...), CaseNameFrom(&MoveCase::label)).
// Labels must stay distinct once folded: GoogleTest refuses a repeated name.
template <typename Case, typename Member>
auto CaseNameFrom(Member Case::*member)
{
    return [member](const ::testing::TestParamInfo<Case> &info) {
        return ReadableCaseName(info.param.*member);
    };
}
