// The JSON the client writes to and reads from the game server.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace ferrowyn {

// Body of the log-in and registration requests: {"pseudo":…,"mdp":…}.
struct Credentials {
    std::string_view pseudo;
    std::string_view mdp;
};

// Body of the save upload: {"sauvegarde":…,"maj":…}.
struct SaveUpload {
    std::string_view sauvegarde;
    double maj = 0;
};

// What the server answers to the account requests and to the save fetch.
struct Compte {
    std::string jeton;  // empty when the reply has none
    std::string sauvegarde;
};

// Compact, members in order; text that is not valid UTF-8 is replaced, never thrown on.
std::string to_json(const Credentials& credentials);
std::string to_json(const SaveUpload& upload);

// One object with only white space around it; unknown members are skipped whatever their
// value; `sauvegarde` is required, `jeton` optional; a duplicate, null or non-string value of
// either is an error, whose message says what and where (e.g. "missing field `sauvegarde` at
// line 1 column 2").
Result<Compte> parse_compte(std::string_view text);

}  // namespace ferrowyn
