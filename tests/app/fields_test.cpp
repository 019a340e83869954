#include "app/fields.hpp"

#include <gtest/gtest.h>

namespace corvanta {
namespace {

TEST(FillFields, FillsNamedFieldsAndLeavesEverythingElseAlone) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const std::vector<Field> fields = {{"name", "My {preset}"}, {"count", 3},  {"percent", 42.5},
                                       {"elapsed", 2.25},       {"number", 7}, {"path", "/tmp/a b"}};
    const Case cases[] = {
        {"Preset applied: {name}", "Preset applied: My {preset}"},  // filled values are not read again
        {"{count} unsupported ignored", "3 unsupported ignored"},
        {"({percent:.0f}%) {elapsed:.1f}s", "(42%) 2.2s"},  // round half to even, as printed
        {"asset_{number:04d}", "asset_0007"},
        {"{count:.2f}", "3.00"},
        {"{percent}", "42.5"},
        {"{missing} and {path}", "{missing} and /tmp/a b"},
        {"stray { and } and {} and { name } and {{name}}",
         "stray { and } and {} and { name } and {My {preset}}"},
        {"{name:d} {count:s} {percent:x}", "{name:d} {count:s} {percent:x}"},  // formats that do not fit
        {"unclosed {name", "unclosed {name"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(fill_fields(c.text, fields), c.expected) << c.text;
    EXPECT_EQ(fill_fields("{selected} of {queued}", {{"selected", 0}, {"queued", 0}}), "0 of 0");
    EXPECT_EQ(fill_fields("{x:6.1f}|{y:<3}", {{"x", -1.25}, {"y", "ab"}}), "  -1.2|{y:<3}");
}

}  // namespace
}  // namespace corvanta
