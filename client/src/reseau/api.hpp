// Every exchange with the game server. No operation here prints, retries or stops the program:
// each failure becomes the operation's result.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "reseau/http.hpp"
#include "reseau/json.hpp"

namespace ferrowyn {

enum class AccountMode { connexion, inscription };

std::string_view mode_name(AccountMode mode);

// The server's HTTPS origin, without a trailing slash. Test builds may take it from
// FERROWYN_TEST_SERVER_BASE; release builds only know the compiled-in origin.
std::string server_base();

// A `Compte`, or a one-line text for the player explaining why not.
using AccountResult = std::variant<Compte, std::string>;

AccountResult request_account(const HttpAgent& agent, AccountMode mode, std::string_view pseudo,
                              std::string_view password);

struct FetchResult {
    enum class Kind { saved_game, unauthorized, failed };
    Kind kind = Kind::failed;
    Compte compte;  // meaningful for saved_game
};

FetchResult fetch_cloud_save(const HttpAgent& agent, std::string_view token);

// True when the server accepted the upload (final status below 400).
bool upload_save(const HttpAgent& agent, std::string_view token, std::string_view save);

}  // namespace ferrowyn
