// Names each case of a parameterised test after a text field of its parameter
// (`what` unless another is given), so that a failing case shows by name in
// the test list. Each run of characters a test name cannot hold becomes one
// underscore.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

inline std::string case_name(const char *text) {
    std::string name;
    for (const char *c = text; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
        else if (!name.empty() && name.back() != '_')
            name += '_';
    }
    if (!name.empty() && name.back() == '_') name.pop_back();
    return name;
}

template <auto Field>
struct name_from {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &tested) const {
        return case_name(tested.param.*Field);
    }
};

struct name_from_what {
    template <class Param>
    std::string operator()(const ::testing::TestParamInfo<Param> &tested) const {
        return case_name(tested.param.what);
    }
};
