/*
 * Cleans outside text for display and wipes secrets.
 */
#include "reseau/text.hpp"

#include "base/wipe.hpp"

namespace ferrowyn {

std::string strip_control_characters(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) continue;
        // C1 controls are U+0080..U+009F, encoded as 0xC2 0x80..0x9F.
        if (c == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                ++i;
                continue;
            }
        }
        // A lone 0xC2 at the end, or one before any other byte, is kept; "a\x1b[31m" becomes
        // "a[31m".
        out.push_back(static_cast<char>(c));
    }
    return out;
}

void wipe(std::string& secret) noexcept {
    // Overwritten first; clear() then only sets the length to zero.
    wipe_bytes(secret.data(), secret.size());
    secret.clear();
}

}  // namespace ferrowyn
