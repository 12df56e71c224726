// Writes the Unicode tables the client needs (lower case, Cased, Case_Ignorable, White_Space)
// as C++ source, read from the build machine's ICU. The game server folds pseudos with that
// same ICU, and the Windows client has no ICU of its own to ask, so every client carries
// tables made from it. Built and run on the build machine at configure time.
#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8_of(const UChar* text, int32_t length) {
    char buffer[64];
    int32_t size = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(buffer, sizeof buffer, &size, text, length, &status);
    if (U_FAILURE(status)) return {};
    return std::string(buffer, static_cast<std::size_t>(size));
}

// The full lower case of one character on its own, as UTF-8; empty when it maps to itself.
std::string lower_of(UChar32 c) {
    UChar in[2];
    int32_t in_length = 0;
    U16_APPEND_UNSAFE(in, in_length, c);
    UChar out[16];
    UErrorCode status = U_ZERO_ERROR;
    const int32_t out_length = u_strToLower(out, 16, in, in_length, "", &status);
    if (U_FAILURE(status)) return {};
    if (out_length == in_length && u_strncmp(in, out, in_length) == 0) return {};
    return utf8_of(out, out_length);
}

void print_ranges(std::FILE* file, const char* name, UProperty property) {
    std::fprintf(file, "const CodeRange %s[] = {\n", name);
    std::size_t count = 0;
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (!u_hasBinaryProperty(c, property)) continue;
        UChar32 last = c;
        while (last < 0x10FFFF && u_hasBinaryProperty(last + 1, property)) ++last;
        std::fprintf(file, "    {0x%X, 0x%X},\n", static_cast<unsigned>(c), static_cast<unsigned>(last));
        c = last;
        ++count;
    }
    std::fprintf(file, "};\n\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: unicode_tables OUTPUT.cpp\n");
        return 2;
    }
    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::fprintf(file, "// Generated at configure time by client/tools/unicode_tables.cpp from ICU %s.\n",
                 U_ICU_VERSION);
    std::fprintf(file, "#include \"base/unicode_tables.hpp\"\n\nnamespace ferrowyn::unicode_tables {\n\n");
    std::fprintf(file, "const LowerMapping LOWER_CASE[] = {\n");
    for (UChar32 c = 0; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;
        const std::string lower = lower_of(c);
        if (lower.empty()) continue;
        std::fprintf(file, "    {0x%X, \"", static_cast<unsigned>(c));
        for (unsigned char byte : lower) std::fprintf(file, "\\x%02X", byte);
        std::fprintf(file, "\"},\n");
    }
    std::fprintf(file, "};\nconst std::size_t LOWER_CASE_COUNT = std::size(LOWER_CASE);\n\n");
    print_ranges(file, "CASED", UCHAR_CASED);
    std::fprintf(file, "const std::size_t CASED_COUNT = std::size(CASED);\n\n");
    print_ranges(file, "CASE_IGNORABLE", UCHAR_CASE_IGNORABLE);
    std::fprintf(file, "const std::size_t CASE_IGNORABLE_COUNT = std::size(CASE_IGNORABLE);\n\n");
    print_ranges(file, "WHITE_SPACE", UCHAR_WHITE_SPACE);
    std::fprintf(file, "const std::size_t WHITE_SPACE_COUNT = std::size(WHITE_SPACE);\n\n");
    std::fprintf(file, "}  // namespace ferrowyn::unicode_tables\n");
    return std::fclose(file) == 0 ? 0 : 1;
}
