/*
 * Checks the client's JSON layer in both directions. For writing, to_json for Credentials and
 * SaveUpload must give compact output with keys in a fixed order. The credentials must also match,
 * byte for byte, what nlohmann::json writes for the same strings, malformed UTF-8 included. For
 * reading, parse_compte must accept any object that holds sauvegarde and skip unknown keys. It
 * must refuse everything else with a message that names the fault and gives its line and column.
 */
#include "reseau/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

namespace ferrowyn {
namespace {

TEST(JsonWrite, CredentialsAreCompactOrderedAndEscaped) {
    // Keys come out as pseudo then mdp, with no spaces. Non-ASCII text stays as raw UTF-8; only
    // the quote and the backslash are escaped.
    EXPECT_EQ(to_json(Credentials{"Éloïse", "a\"b\\c"}), R"({"pseudo":"Éloïse","mdp":"a\"b\\c"})");
    // Invalid UTF-8 is replaced rather than thrown on.
    EXPECT_NO_THROW(to_json(Credentials{"\xff\xfe", "x"}));
}

// The credentials are written by hand into one buffer (no copies of the password left in
// reallocated memory); what they write must stay what the JSON library writes.
TEST(JsonWrite, CredentialsMatchTheJsonLibraryByteForByte) {
    const std::string cases[] = {
        "",
        "plain",
        std::string("ctl\x01\x1f\x7f\b\t\n\f\r end", 16),
        std::string("nul\0byte", 8),
        "\"quoted\" \\ back",
        "Éloïse 日本 😀",
        "\xff\xfe",  // bytes that never start a sequence
        "\xe2\x82",  // cut short at the end
        "\xe2\x82"
        "A",                      // cut short before ASCII
        "\xc0\xaf \xe0\x80\x80",  // overlong forms
        "\xed\xa0\x80",           // a UTF-16 surrogate
        "\xf4\x90\x80\x80",       // past U+10FFFF
        "\xf0\x9f\x98"
        "\xf0\x9f\x98\x80",  // a cut sequence, then a whole one
        "\x80\xbf continuation",
    };
    for (const std::string& text : cases) {
        const auto library = [](const std::string& value) {
            // Indent -1 gives compact output, and ensure_ascii false leaves non-ASCII bytes
            // unescaped. The replace handler puts U+FFFD in place of each invalid sequence instead
            // of throwing.
            return nlohmann::json(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        };
        EXPECT_EQ(to_json(Credentials{text, text}), "{\"pseudo\":" + library(text) + ",\"mdp\":" + library(text) + "}")
            << testing::PrintToString(text);
    }
}

TEST(JsonWrite, SaveUploadWritesDoublesWithAFraction) {
    struct Case {
        double maj;
        const char* expected;
    };
    // Whole values still print with a .0. Infinity and NaN, which JSON cannot hold, become null.
    const Case cases[] = {
        {0.0, "0.0"},
        {12.0, "12.0"},
        {812.5, "812.5"},
        {1765000000.123, "1765000000.123"},
        {std::numeric_limits<double>::infinity(), "null"},
        {std::nan(""), "null"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_json(SaveUpload{"temps 1\nstock 0 1\n", c.maj}),
                  std::string(R"({"sauvegarde":"temps 1\nstock 0 1\n","maj":)") + c.expected + "}")
            << c.maj;
    }
}

TEST(JsonRead, CompteAcceptsWhatTheServerMaySend) {
    // Surrounding whitespace and unknown keys with nested values are skipped. A missing jeton
    // reads as an empty string, while sauvegarde is the field that must be present.
    auto ok = parse_compte(R"( {"autre":[1,{"x":null}],"sauvegarde":"","n":3} )");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok.value().jeton, "");
    EXPECT_EQ(ok.value().sauvegarde, "");

    auto both = parse_compte("{\"jeton\":\"abc\",\"sauvegarde\":\"temps 5\\n\"}");
    ASSERT_TRUE(both);
    EXPECT_EQ(both.value().jeton, "abc");
    EXPECT_EQ(both.value().sauvegarde, "temps 5\n");
}

TEST(JsonRead, CompteRefusalsSayWhatAndWhere) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Columns count from 1 and point at the last character read. In {"jeton":"a"}, the missing
    // field is noticed at the closing brace, column 13. For the duplicate sauvegarde, column 29 is
    // the closing quote of the second key. Empty input reports column 0.
    const Case cases[] = {
        {R"({"jeton":"a"})", "missing field `sauvegarde` at line 1 column 13"},
        {R"({"jeton":null,"sauvegarde":""})", "invalid type: null, expected a string at line 1 column 13"},
        {R"({"sauvegarde":5})", "invalid type: integer `5`, expected a string at line 1 column 15"},
        {R"({"sauvegarde":"","sauvegarde":""})", "duplicate field `sauvegarde` at line 1 column 29"},
        {R"({"jeton":"a","jeton":"b","sauvegarde":""})", "duplicate field `jeton` at line 1 column 20"},
        {R"([])", "invalid type: sequence, expected struct Compte at line 1 column 1"},
        {R"({"sauvegarde":""} x)", "trailing characters at line 1 column 19"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {"{\n\"sauvegarde\":", "EOF while parsing an object at line 2 column 13"},
        {"<html>", "expected value at line 1 column 1"},
    };
    for (const Case& c : cases) {
        auto result = parse_compte(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message, c.message) << c.text;
    }
}

}  // namespace
}  // namespace ferrowyn
