// Every exchange with the game server. No operation here prints, retries or stops the program:
// each failure becomes the operation's result.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "reseau/http.hpp"
#include "reseau/json.hpp"

namespace ferrowyn {

enum class AccountMode { connexion, inscription };

std::string_view mode_name(AccountMode mode);

// The server's HTTPS origin, without a trailing slash. Test builds may take it from
// FERROWYN_TEST_SERVER_BASE; release builds only know the compiled-in origin.
std::string server_base();

// A `Compte`, or an error whose message is one line for the player explaining why not (the
// server's own text when it refused).
Result<Compte> request_account(const HttpAgent& agent, AccountMode mode, std::string_view pseudo,
                               std::string_view password);

// The account's cloud copy. A refused token (status 401) fails with the kind permission_denied;
// any other failure (no answer, an error status, an unreadable reply) with another kind.
Result<Compte> fetch_cloud_save(const HttpAgent& agent, std::string_view token);

// Succeeds when the server accepted the upload (final status below 400).
Status upload_save(const HttpAgent& agent, std::string_view token, std::string_view save);

}  // namespace ferrowyn
