/*
 * Holds the platform-independent part of the HTTP layer. It builds the error for a request with no
 * answer, writes the text that describes an error status, and constructs the program's agent with
 * its trust options.
 */
#include "reseau/http.hpp"

#include <cstdlib>
#include <exception>

#include "ferrowyn/build_config.hpp"

namespace ferrowyn {

IoError no_answer(std::string description) {
    return IoError{0, std::move(description), ErrorKind::other};
}

std::string status_description(const HttpReply& reply) {
    // For example, status 503 after one redirect gives "<final url>: status code 503 (redirected
    // from <first url>)".
    std::string text = reply.final_url + ": status code " + std::to_string(reply.status);
    if (reply.redirected) text += " (redirected from " + reply.first_url + ")";
    return text;
}

Result<HttpAgent> build_http_agent() {
    HttpAgentOptions options;
    options.extra_ca_file = build::kCaFile;
#ifdef FERROWYN_TEST_HOOKS
    // In test builds, a non-empty FERROWYN_TEST_CA_FILE replaces the build's CA file.
    if (const char* ca = std::getenv("FERROWYN_TEST_CA_FILE"); ca != nullptr && *ca != '\0') {
        options.extra_ca_file = ca;
    }
#endif
    // The constructor throws when TLS or a CA file cannot be set up, and the exception's text
    // becomes the error message.
    try {
        return HttpAgent(options);
    } catch (const std::exception& error) {
        return IoError{0, error.what(), ErrorKind::other};
    }
}

}  // namespace ferrowyn
