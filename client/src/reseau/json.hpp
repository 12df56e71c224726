// The JSON the client writes to and reads from the game server.
#pragma once

#include <string>
#include <string_view>
#include <variant>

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

// Why a reply is not a `Compte`, e.g. "missing field `sauvegarde` at line 1 column 2".
struct JsonError {
    std::string message;
};

// One object with only white space around it; unknown members are skipped whatever their
// value; `sauvegarde` is required, `jeton` optional; a duplicate, null or non-string value of
// either is an error.
std::variant<Compte, JsonError> parse_compte(std::string_view text);

}  // namespace ferrowyn
