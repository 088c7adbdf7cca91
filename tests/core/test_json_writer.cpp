// The writer's layout byte for byte: float forms, escapes, indentation, separators, key order.
#include <gtest/gtest.h>

#include <limits>

#include "core/json_writer.h"

namespace talmirone {
namespace {

using ordered_json = nlohmann::ordered_json;

TEST(JsonWriter, FloatsInShortestRoundTripForm) {
    const std::pair<double, const char*> cases[] = {
        {2.0, "2.0"},
        {0.85, "0.85"},
        {-0.5, "-0.5"},
        {1e-05, "1e-05"},
        {0.0001, "0.0001"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {12345678901234567.0, "1.2345678901234568e+16"},
        {123456789.123, "123456789.123"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0, "-0.0"},
        {1.5e-07, "1.5e-07"},
        {60.0, "60.0"},
        {-50.0, "-50.0"},
        {1e22, "1e+22"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(shortest_float_text(value), expected) << expected;
        EXPECT_EQ(dump_json(ordered_json(value)), expected);
    }
}

TEST(JsonWriter, IndentedLayoutEscapesAndEmptyContainers) {
    ordered_json v = ordered_json::object();
    v["a"] = ordered_json::array();
    v["b"] = ordered_json::object();
    v["c"] = ordered_json::array({1, ordered_json::object({{"d", nullptr}})});
    v["e"] = "x\"\\\n\r\t\b\f\x01\x7f\xc3\xa4\xc3\xb6\xf0\x9f\x98\x80";
    v["f"] = false;
    v["g"] = std::uint64_t{18446744073709551615ull};
    v["h"] = -7;

    const std::string tail = ",\r\n  \"f\": false,\r\n  \"g\": 18446744073709551615,\r\n  \"h\": -7\r\n}";
    EXPECT_EQ(
        dump_json(v, {.indent = 2}),
        "{\r\n  \"a\": [],\r\n  \"b\": {},\r\n  \"c\": [\r\n    1,\r\n    {\r\n      \"d\": null\r\n"
        "    }\r\n  ],\r\n  \"e\": \"x\\\"\\\\\\n\\r\\t\\b\\f\\u0001\x7f\xc3\xa4\xc3\xb6\xf0\x9f\x98\x80\"" +
            tail);
    EXPECT_EQ(
        dump_json(v, {.indent = 2, .ensure_ascii = true}),
        "{\r\n  \"a\": [],\r\n  \"b\": {},\r\n  \"c\": [\r\n    1,\r\n    {\r\n      \"d\": null\r\n"
        "    }\r\n  ],\r\n  \"e\": \"x\\\"\\\\\\n\\r\\t\\b\\f\\u0001\\u007f\\u00e4\\u00f6\\ud83d\\ude00\"" +
            tail);
}

TEST(JsonWriter, CompactFormAndKeyOrder) {
    ordered_json v = ordered_json::object();
    v["z"] = ordered_json::array({1, 2});
    v["a"] = ordered_json::object({{"c", true}});
    v["\xc3\xbc"] = 1.0;
    EXPECT_EQ(dump_json(v, {.indent = std::nullopt}),
              "{\"z\": [1, 2], \"a\": {\"c\": true}, \"\xc3\xbc\": 1.0}");
    EXPECT_EQ(dump_json(v, {.indent = 4, .newline = "\n"}),
              "{\n    \"z\": [\n        1,\n        2\n    ],\n    \"a\": {\n        \"c\": true\n    },\n"
              "    \"\xc3\xbc\": 1.0\n}");
}

TEST(JsonWriter, RejectsWhatJsonCannotHold) {
    EXPECT_THROW(dump_json(ordered_json::binary({1, 2})), std::runtime_error);
    // Broken UTF-8 cannot be turned into \u escapes.
    for (const char* bad : {"\xc3", "\xff", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80"}) {
        EXPECT_THROW(dump_json(ordered_json(std::string(bad)), {.ensure_ascii = true}), std::runtime_error)
            << bad;
    }
}

}  // namespace
}  // namespace talmirone
