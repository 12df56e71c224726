#include "reseau/json.hpp"

#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>

namespace ferrowyn {
namespace {

std::string json_string(std::string_view text) {
    // replace: a pseudo typed in a non-UTF-8 terminal must not take the program down.
    return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

namespace {

// Length of the well-formed UTF-8 sequence at the start of `text`, or of its longest prefix
// that could still begin one, as a negative number (at least -1): the bytes one U+FFFD replaces.
int utf8_sequence(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned lead = byte(0);
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned low = 0x80, high = 0xbf;  // the allowed range of the second byte
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= text.size()) return -i;
        const unsigned next = byte(static_cast<std::size_t>(i));
        const bool fits = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xbf;
        if (!fits) return -i;
    }
    return length;
}

// Appends `text` as a JSON string, written as nlohmann writes it (short escapes, \u00XX for
// the other controls, invalid UTF-8 replaced by U+FFFD), without growing `out` past what
// `json_string_bound` reserved: a password must not leave copies in reallocated memory.
void append_json_string(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const int length = utf8_sequence(text.substr(i));
            if (length > 0) {
                out.append(text.substr(i, static_cast<std::size_t>(length)));
                i += static_cast<std::size_t>(length);
            } else {
                out.append("\xEF\xBF\xBD");
                i += static_cast<std::size_t>(-length);
            }
            continue;
        }
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\b': out.append("\\b"); break;
            case '\t': out.append("\\t"); break;
            case '\n': out.append("\\n"); break;
            case '\f': out.append("\\f"); break;
            case '\r': out.append("\\r"); break;
            default:
                if (c < 0x20) {
                    const char escape[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0xf]};
                    out.append(escape, sizeof escape);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
        ++i;
    }
    out.push_back('"');
}

// The most bytes `append_json_string` writes for `text`: six per byte (\u00XX), two quotes.
std::size_t json_string_bound(std::string_view text) {
    return 6 * text.size() + 2;
}

}  // namespace

std::string to_json(const Credentials& credentials) {
    static constexpr std::string_view PSEUDO = "{\"pseudo\":", MDP = ",\"mdp\":", END = "}";
    std::string body;
    body.reserve(PSEUDO.size() + json_string_bound(credentials.pseudo) + MDP.size() +
                 json_string_bound(credentials.mdp) + END.size());
    body.append(PSEUDO);
    append_json_string(body, credentials.pseudo);
    body.append(MDP);
    append_json_string(body, credentials.mdp);
    body.append(END);
    return body;
}

std::string to_json(const SaveUpload& upload) {
    // nlohmann writes the shortest round-trip form, keeps ".0" on whole numbers and writes
    // non-finite values as null.
    return "{\"sauvegarde\":" + json_string(upload.sauvegarde) + ",\"maj\":" + nlohmann::json(upload.maj).dump() + "}";
}

namespace {

// Counts the characters the parser has taken, so a semantic error (a duplicate or a member
// of the wrong type) can say where reading stopped.
struct CountingIterator {
    using iterator_category = std::forward_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* at = nullptr;
    std::size_t* consumed = nullptr;

    reference operator*() const { return *at; }
    CountingIterator& operator++() {
        ++at;
        ++*consumed;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at == other.at; }
};

class CompteReader final : public nlohmann::json_sax<nlohmann::json> {
  public:
    CompteReader(std::string_view text, const std::size_t& consumed) : text_(text), consumed_(consumed) {}

    bool null() override { return value("null"); }
    bool boolean(bool v) override { return value(std::string("boolean `") + (v ? "true" : "false") + "`"); }
    bool number_integer(number_integer_t v) override { return number("integer `" + std::to_string(v) + "`"); }
    bool number_unsigned(number_unsigned_t v) override { return number("integer `" + std::to_string(v) + "`"); }
    bool number_float(number_float_t, const string_t& s) override { return number("floating point `" + s + "`"); }
    bool binary(binary_t&) override { return value("bytes"); }

    bool string(string_t& v) override {
        if (depth_ == 1 && member_ != Member::other) {
            std::string& slot = member_ == Member::jeton ? compte_.jeton : compte_.sauvegarde;
            slot = std::move(v);
            return true;
        }
        return value("string \"" + v + "\"");
    }

    bool start_object(std::size_t) override {
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        if (!value("map")) return false;
        ++depth_;
        return true;
    }

    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        if (name == "jeton" || name == "sauvegarde") {
            const bool is_jeton = name == "jeton";
            bool& seen = is_jeton ? seen_jeton_ : seen_sauvegarde_;
            if (seen) return fail("duplicate field `" + name + "`");
            seen = true;
            member_ = is_jeton ? Member::jeton : Member::sauvegarde;
        } else {
            member_ = Member::other;
        }
        return true;
    }

    bool end_object() override {
        --depth_;
        if (depth_ == 0 && !seen_sauvegarde_) return fail("missing field `sauvegarde`");
        return true;
    }

    bool start_array(std::size_t) override {
        if (!value("sequence")) return false;
        ++depth_;
        return true;
    }
    bool end_array() override {
        --depth_;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
        const std::string what = ex.what();
        std::string message;
        if (what.find("unexpected end of input") != std::string::npos) {
            message = depth_ > 0 ? "EOF while parsing an object" : "EOF while parsing a value";
        } else if (what.find("; expected end of input") != std::string::npos) {
            message = "trailing characters";
        } else if (what.find("invalid string") != std::string::npos) {
            message = "invalid string";
        } else if (what.find("expected '[', '{', or a literal") != std::string::npos ||
                   what.find("invalid literal") != std::string::npos) {
            message = "expected value";
        } else if (what.find("expected ':'") != std::string::npos) {
            message = "expected `:`";
        } else if (what.find("expected '}'") != std::string::npos) {
            message = "expected `,` or `}`";
        } else if (what.find("expected string literal") != std::string::npos) {
            message = "key must be a string";
        } else {
            message = "expected value";
        }
        // nlohmann's position counts the offending character: the column points at it.
        return fail_at(std::move(message), position);
    }

    std::optional<IoError> error() const { return error_; }
    Compte take() { return std::move(compte_); }

  private:
    enum class Member { jeton, sauvegarde, other };

    // A value other than a string where a member was expected, or any value at depth 0.
    bool value(const std::string& description) {
        if (depth_ == 0) return fail("invalid type: " + description + ", expected struct Compte");
        if (depth_ == 1 && member_ != Member::other) {
            return fail("invalid type: " + description + ", expected a string");
        }
        return true;
    }

    bool fail(std::string message) { return fail_at(std::move(message), consumed_); }

    // The parser has read one character past a number (unless the text ended there): the
    // position of an error about the number is its last digit.
    bool number(const std::string& description) {
        if (depth_ == 1 && member_ != Member::other && consumed_ > 0 && consumed_ <= text_.size()) {
            const char last = text_[consumed_ - 1];
            const bool in_number =
                (last >= '0' && last <= '9') || last == '.' || last == 'e' || last == 'E' || last == '+' || last == '-';
            if (!in_number) return fail_at("invalid type: " + description + ", expected a string", consumed_ - 1);
        }
        return value(description);
    }

    bool fail_at(std::string message, std::size_t offset) {
        if (error_) return false;
        offset = std::min(offset, text_.size());
        std::size_t line = 1;
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < offset; ++i) {
            if (text_[i] == '\n') {
                ++line;
                line_start = i + 1;
            }
        }
        error_ =
            IoError{0, message + " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start),
                    ErrorKind::invalid_input};
        return false;
    }

    std::string_view text_;
    const std::size_t& consumed_;
    int depth_ = 0;
    Member member_ = Member::other;
    bool seen_jeton_ = false;
    bool seen_sauvegarde_ = false;
    Compte compte_;
    std::optional<IoError> error_;
};

}  // namespace

Result<Compte> parse_compte(std::string_view text) {
    std::size_t consumed = 0;
    CompteReader reader(text, consumed);
    CountingIterator first{text.data(), &consumed};
    CountingIterator last{text.data() + text.size(), &consumed};
    const bool ok = nlohmann::json::sax_parse(first, last, &reader, nlohmann::json::input_format_t::json, true);
    if (auto error = reader.error()) return *error;
    if (!ok) return IoError{0, "expected value at line 1 column 0", ErrorKind::invalid_input};
    return reader.take();
}

}  // namespace ferrowyn
