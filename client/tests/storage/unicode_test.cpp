#include "base/unicode.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>

#ifdef FERROWYN_TEST_AGAINST_ICU
#include <unicode/ustring.h>
#endif

namespace ferrowyn {
namespace {

// The cases where a simple character-by-character mapping, a locale or a text's context would
// give another answer; client and server must agree on every one.
TEST(LowerCasePseudo, FullMappingWithoutLocale) {
    const std::pair<std::string, std::string> cases[] = {
        {"Straße", "straße"},            // ß has no single-character lower case change
        {"İstanbul", "i\u0307stanbul"},  // dotted capital I grows to two characters
        {"ISTANBUL", "istanbul"},        // no Turkish dotless i without a locale
        {"ΟΔΥΣΣΕΥΣ", "οδυσσευς"},        // final sigma at the end of a word only
        {"ΣΑ", "σα"},                    // a sigma that starts a word
        {"Σ", "σ"},                      // alone: no cased letter before it
        {"ΑΣ\u0301", "ας\u0301"},        // a combining mark after it is ignorable
        {"ΑΣ.Β", "ασ.β"},                // '.' is case-ignorable: a letter still follows
        {"ΑΣ_Β", "ας_β"},                // '_' is not: the word ends at it
        {"Ǆ", "ǆ"},                      // one of the titlecase digraphs
        {"ǅ", "ǆ"},
        {"ＡＢＣ", "ａｂｃ"},    // fullwidth letters
        {"E\u0301", "e\u0301"},  // combining acute kept after its base
        {"Ω", "ω"},              // ohm sign folds to omega
        {"K", "k"},              // kelvin sign folds to k
        {"joueur_42", "joueur_42"},
        {std::string("A\xff"
                     "B",
                     3),
         std::string("a\xff"
                     "b",
                     3)},  // bad bytes kept
    };
    for (const auto& [pseudo, lower] : cases) EXPECT_EQ(lower_case_pseudo(pseudo), lower) << pseudo;
}

TEST(WhiteSpace, UnicodeProperty) {
    for (char32_t c : {U' ', U'\t', U'\n', U'\u0085', U'\u00A0', U'\u2003', U'\u3000'}) {
        EXPECT_TRUE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'_', U'\0'}) {
        EXPECT_FALSE(is_white_space(c)) << static_cast<unsigned>(c);
    }
    EXPECT_EQ(trim_white_space("\u3000 pseudo\u00A0\n"), "pseudo");
}

TEST(Utf8, EveryScalarValueEncodesAndDecodesBack) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        std::string text;
        append_utf8(text, c);
        const std::size_t length = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        ASSERT_EQ(text.size(), length) << static_cast<unsigned>(c);
        const Utf8Char back = decode_utf8(text, 0);
        ASSERT_TRUE(back.valid && back.value == c && back.length == length) << static_cast<unsigned>(c);
    }
}

// A peer's text keeps every printable character, and loses what could drive the terminal.
TEST(StripControlCharacters, RemovesC0DelAndC1Only) {
    const std::pair<std::string, std::string> cases[] = {
        {"Ce pseudo est déjà pris.", "Ce pseudo est déjà pris."},
        {"\x1b[2J\x1b]0;titre\x07"
         "efface",
         "[2J]0;titreefface"},
        {"a\tb\r\nc\x7f", "abc"},
        {"\xc2\x9b"
         "31mrouge \xc2\x85"
         "fin",
         "31mrouge fin"},                              // CSI and NEL in their C1 form
        {"\u00a0espace été —", "\u00a0espace été —"},  // U+00A0 is printable
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(strip_control_characters(text), shown) << text;
}

#ifdef FERROWYN_TEST_AGAINST_ICU
std::string icu_lower(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::u16string utf16(text.size() * 2 + 4, u'\0');
    int32_t length = 0;
    u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                  static_cast<int32_t>(text.size()), &status);
    std::u16string lower(static_cast<std::size_t>(length) * 3 + 4, u'\0');
    const int32_t lower_length =
        u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), utf16.data(), length, "", &status);
    std::string out(static_cast<std::size_t>(lower_length) * 3 + 4, '\0');
    int32_t out_length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, lower.data(), lower_length, &status);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    out.resize(static_cast<std::size_t>(out_length));
    return out;
}

std::string utf8(char32_t c) {
    std::string out;
    append_utf8(out, c);
    return out;
}

// The tables are made from ICU; this holds the folding built on them to ICU's own, for every
// character alone and after a letter, and for random words around capital sigmas.
TEST(LowerCasePseudo, SameAsIcuEverywhere) {
    for (char32_t c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string alone = utf8(c);
        ASSERT_EQ(lower_case_pseudo(alone), icu_lower(alone)) << std::hex << static_cast<unsigned>(c);
        const std::string after = "A" + alone + "\u03A3";
        ASSERT_EQ(lower_case_pseudo(after), icu_lower(after)) << std::hex << static_cast<unsigned>(c);
    }
    const char32_t pool[] = {U'\u03A3', U'\u03A3', U'A',          U'a',      U'1',      U'.',      U'_',
                             U'-',      U'\u0301', U'\u0345',     U'\u00B7', U'\u2019', U'\u02B0', U'\u0130',
                             U'\u01C5', U'\uFF21', U'\U00010400', U'\u1E9E', U'\u0387', U'\u3000'};
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pool) - 1);
    std::uniform_int_distribution<int> length(1, 8);
    for (int n = 0; n < 20000; ++n) {
        std::string word;
        for (int i = length(rng); i > 0; --i) word += utf8(pool[pick(rng)]);
        ASSERT_EQ(lower_case_pseudo(word), icu_lower(word)) << word;
    }
}
#endif

}  // namespace
}  // namespace ferrowyn
