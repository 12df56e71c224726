#pragma once
// Text from outside written into the access log: one line of printable text that a terminal
// or a log viewer shows as it is, whatever bytes a client sent.

#include <cstddef>
#include <string>
#include <string_view>

namespace ferrowyn::server {

// `text` cut to `max_bytes` and escaped: printable ASCII and well-formed UTF-8 letters stay;
// ASCII controls, space, '"' and '\' become \xHH; bytes that are not UTF-8 become \xHH each;
// C1 controls, bidirectional overrides and isolates, and the line and paragraph separators
// become \uHHHH.
std::string loggable(std::string_view text, std::size_t max_bytes = 200);

}  // namespace ferrowyn::server
