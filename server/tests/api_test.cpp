// The API through real HTTPS: the real ferrowyn-server on a free loopback port, a temporary
// data folder, throwaway certificates, and each store.

#include "auth.hpp"
#include "http_client.hpp"
#include "pseudo.hpp"
#include "server_process.hpp"
#include "store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <cmath>
#include <sstream>

namespace ferrowyn::server::testing {
namespace {

using nlohmann::json;

// Supplies unique names: 12 digits for each database and folder, 8 for each pseudo suffix.
std::string random_hex(std::size_t length) {
    // One engine per thread: the flood tests make names from several threads at once.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out.push_back(digits[rng() % 16]);
    }
    return out;
}

// Reads the whole file as bytes, for logs and the raw SQLite files.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The temporary stream closes at the end of the statement, so the content is on disk before the
// next line reads or serves it.
void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// The body of both account routes, with the fields `pseudo` and `mdp`. nlohmann::json escapes
// hostile text, so quotes and backslashes reach the server as data.
std::string credentials(const std::string& pseudo, const std::string& password) {
    return json{{"pseudo", pseudo}, {"mdp", password}}.dump();
}

// `maj` is passed through as given, a number or null.
std::string save_body(const std::string& text, const json& maj) {
    return json{{"sauvegarde", text}, {"maj", maj}}.dump();
}

// A whole header line, the form HttpClient takes headers in.
std::string bearer(const std::string& token) {
    return "Authorization: Bearer " + token;
}

// Exact reply bodies. The log-in failure text is the same for a wrong password and for an unknown
// pseudo.
const std::string WRONG = "Pseudo ou mot de passe incorrect.";
const std::string INVALID = "Requête invalide.";
const std::string NO_SESSION = "Session inconnue ou expirée.";

// Runs each test once per store name given to INSTANTIATE_TEST_SUITE_P. SetUp gives each test a
// temporary folder, fresh certificates, a server process on a free port, a client for it, and a
// Store opened directly on the same database for checks the API cannot make.
class ServerTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        // PostgreSQL needs a URL file named by the environment, or the test is skipped; SQLite
        // needs nothing.
        if (GetParam() == "postgresql") {
            const char* url_file = std::getenv("FERROWYN_TEST_PG_URL_FILE");
            if (!url_file) {
                GTEST_SKIP() << "FERROWYN_TEST_PG_URL_FILE not set (ctest starts a PostgreSQL cluster)";
            }
            std::ifstream in(url_file);
            // Only the first line is read as the URL.
            ASSERT_TRUE(std::getline(in, pg_base_url_)) << "no PostgreSQL URL in " << url_file;
            // A database of its own per test: the throttle's counts by address, shared by
            // every server on a database, must not carry over from one test to the next.
            pg_database_ = "ferrowyn_" + random_hex(12);
            ASSERT_TRUE(pg_admin("CREATE DATABASE " + pg_database_));
            db_url = pg_base_url_;
            // The base URL must name the database `ferrowyn` followed by a query. That segment is
            // swapped for the new database, so `/ferrowyn?` becomes `/ferrowyn_` plus 12 hex
            // digits and `?`.
            const auto name = db_url.find("/ferrowyn?");
            ASSERT_NE(name, std::string::npos) << db_url;
            db_url.replace(name, std::string("/ferrowyn?").size(), "/" + pg_database_ + "?");
        }
        folder_ = std::filesystem::temp_directory_path() / ("ferrowyn-server-test-" + random_hex(12));
        std::filesystem::create_directories(folder_ / "releases");
        keys_ = folder_ / "keys";
        // The dev-keys script writes the server.pem, server.key, ca.pem and ca.key used below into
        // `keys_`; a non-zero exit stops the test here.
        const std::string command =
            "FERROWYN_DEV_DIR='" + keys_.string() + "' '" FERROWYN_DEV_KEYS_SCRIPT "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        write_file(folder_ / "releases" / "version.txt", "0.1.3\n");
        // Not PostgreSQL: an SQLite file inside the test folder.
        if (db_url.empty()) {
            db_url = "sqlite:" + (folder_ / "ferrowyn.db").string();
        }
        server_ = start_server();
        client_ = make_client(*server_);
        // Opens the same database the server uses, so tests can read and backdate what the server
        // wrote.
        store_ = open_store(db_url, 2);
    }

    void TearDown() override {
        // Client first, then the server process, then the store. The database is dropped only
        // after all three, and WITH (FORCE) ends any session still connected to it.
        client_.reset();
        server_.reset();
        store_.reset();
        if (!pg_database_.empty()) {
            pg_admin("DROP DATABASE " + pg_database_ + " WITH (FORCE)");
        }
        // A failed test keeps its folder, server.log included, for inspection.
        if (!folder_.empty() && !HasFailure()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    // Port 0 lets the OS pick a free port, which ServerProcess reports through port(). Output goes
    // to server.log in the test folder, and `extra` flags follow the defaults.
    std::unique_ptr<ServerProcess> start_server(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args{FERROWYN_SERVER_BINARY,
                                      "--listen",
                                      "127.0.0.1:0",
                                      "--cert",
                                      (keys_ / "server.pem").string(),
                                      "--key",
                                      (keys_ / "server.key").string(),
                                      "--data",
                                      folder_.string(),
                                      "--db",
                                      db_url,
                                      "--threads",
                                      "2",
                                      "--store-threads",
                                      "2",
                                      "--insecure-test-hash"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ServerProcess>(args, folder_ / "server.log");
    }

    // The shared server restarted with other settings.
    void restart_with(const std::vector<std::string>& extra) {
        // The client is reset before the server it points at; the new server gets a new port and
        // therefore a new client.
        client_.reset();
        server_.reset();
        server_ = start_server(extra);
        client_ = make_client(*server_);
    }

    // Trusts only the throwaway CA. `source` picks the loopback address the requests come from;
    // empty gives the default one, which the proxy test trusts.
    std::unique_ptr<HttpClient> make_client(const ServerProcess& server, const std::string& source = {}) {
        auto client = std::make_unique<HttpClient>("https://127.0.0.1:" + std::to_string(server.port()),
                                                   (keys_ / "ca.pem").string());
        client->set_source(source);
        return client;
    }

    // Pseudos differ per test, so cases can share one PostgreSQL database.
    static std::string unique(const std::string& prefix) { return prefix + random_hex(8); }

    // Uses EXPECT rather than ASSERT because it returns a value; on a non-200 reply, parsing the
    // body or reading `jeton` throws, which fails the test as well.
    std::string register_account(const std::string& pseudo, const std::string& password = "motdepasse") {
        const auto reply = client_->request("POST", "/api/inscription", credentials(pseudo, password));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return json::parse(reply.body).at("jeton").get<std::string>();
    }

    // Dereferences pseudo_key_of, so it is only for pseudos the server accepted; returns -1 when
    // the store has no such account.
    std::int64_t account_id(const std::string& pseudo) {
        const auto account = store_->find_account(*pseudo_key_of(pseudo));
        EXPECT_TRUE(account.has_value());
        return account ? account->id : -1;
    }

    static std::optional<std::string> pseudo_key_of(const std::string& pseudo) { return pseudo_key(pseudo); }

    // Connects to the base database, not the test one, because PostgreSQL cannot drop a database
    // from a session connected to it. A failure is reported with its SQL and returns false.
    bool pg_admin(const std::string& sql) {
        PGconn* admin = PQconnectdb(pg_base_url_.c_str());
        PGresult* result = PQexec(admin, sql.c_str());
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!ok) {
            ADD_FAILURE() << sql << ": " << PQerrorMessage(admin);
        }
        PQclear(result);
        PQfinish(admin);
        return ok;
    }

    // Either `sqlite:` followed by a path or a PostgreSQL URL; the server, the store and
    // OutsideLock all open it.
    std::string db_url;
    std::string pg_base_url_;
    std::string pg_database_;
    std::filesystem::path folder_;
    std::filesystem::path keys_;
    std::unique_ptr<ServerProcess> server_;
    std::unique_ptr<HttpClient> client_;
    std::unique_ptr<Store> store_;
};

TEST_P(ServerTest, RegisterLogInAndFetchIgnoringCase) {
    // An accented prefix plus 8 hex digits, so case folding is tested on a letter outside ASCII.
    const auto pseudo = unique("Élodie");
    const auto reply = client_->request("POST", "/api/inscription", credentials(pseudo, "motdepasse"));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.headers.at("content-type"), "application/json");
    const auto body = json::parse(reply.body);
    const auto first = body.at("jeton").get<std::string>();
    EXPECT_EQ(first.size(), 43u);
    EXPECT_EQ(body.at("sauvegarde"), "");
    // Offset 1 is just after the opening brace, so `jeton` must be the first member.
    EXPECT_EQ(reply.body.find("\"jeton\""), 1u);  // members in the client's order

    // `É` is two bytes in UTF-8, so substr(2) drops it and a lower-case `é` takes its place: the
    // same pseudo except for case, refused with 409.
    const auto taken = client_->request("POST", "/api/inscription", credentials("é" + pseudo.substr(2), "autremdp1"));
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body, "Ce pseudo est déjà pris.");

    // Upper-case letters with the same hex suffix log in to the same account.
    std::string upper = "ÉLODIE" + pseudo.substr(pseudo.size() - 8);
    const auto login = client_->request("POST", "/api/connexion", credentials(upper, "motdepasse"));
    ASSERT_EQ(login.status, 200) << login.body;
    const auto second = json::parse(login.body).at("jeton").get<std::string>();
    EXPECT_NE(first, second);
    // Each log-in is its own session: both devices keep working.
    for (const auto& token : {first, second}) {
        const auto fetched = client_->get("/api/sauvegarde", {bearer(token)});
        EXPECT_EQ(fetched.status, 200);
        EXPECT_EQ(json::parse(fetched.body), (json{{"sauvegarde", ""}}));
    }

    // Only the case of the last letter differs, since passwords are compared exactly.
    const auto wrong_password = client_->request("POST", "/api/connexion", credentials(pseudo, "motdepassE"));
    const auto unknown = client_->request("POST", "/api/connexion", credentials(unique("nobody"), "motdepasse"));
    EXPECT_EQ(wrong_password.status, 401);
    EXPECT_EQ(unknown.status, 401);
    EXPECT_EQ(wrong_password.body, WRONG);
    EXPECT_EQ(unknown.body, WRONG);
    // Headers match as well as bodies, so nothing tells a known pseudo from an unknown one.
    EXPECT_EQ(wrong_password.headers, unknown.headers);
}

TEST_P(ServerTest, RegistrationRulesAnswer400WithTheRule) {
    struct Case {
        std::string pseudo;
        std::string password;
        std::string text;
    };
    // Each case breaks one rule: 2 and 25 characters fall outside 3 to 24, a space is outside the
    // allowed set, and 5 and 1025 bytes fall outside 8 to 1024. The invalid pseudos need no unique
    // suffix since nothing is created.
    const Case cases[] = {
        {"ab", "motdepasse", "Le pseudo doit faire de 3 à 24 caractères."},
        {std::string(25, 'x'), "motdepasse", "Le pseudo doit faire de 3 à 24 caractères."},
        {"jean pierre", "motdepasse", "Le pseudo ne peut contenir que des lettres, des chiffres et les signes - _ ."},
        {unique("ok"), "court", "Le mot de passe doit faire de 8 à 1024 octets."},
        {unique("ok"), std::string(1025, 'x'), "Le mot de passe doit faire de 8 à 1024 octets."},
    };
    for (const auto& c : cases) {
        const auto reply = client_->request("POST", "/api/inscription", credentials(c.pseudo, c.password));
        EXPECT_EQ(reply.status, 400) << c.pseudo;
        EXPECT_EQ(reply.body, c.text) << c.pseudo;
    }
}

TEST_P(ServerTest, NewestSaveIsCurrentAndEveryUploadIsKept) {
    const auto pseudo = unique("saver");
    const auto token = register_account(pseudo);
    const auto put = [&](const std::string& text, const json& maj) {
        return client_->request("PUT", "/api/sauvegarde", save_body(text, maj),
                                {bearer(token), "Content-Type: application/json"});
    };
    const auto current = [&] {
        return json::parse(client_->get("/api/sauvegarde", {bearer(token)}).body).at("sauvegarde").get<std::string>();
    };
    // A long text (curl asks "Expect: 100-continue" past 1 KiB).
    const std::string newer = "temps 812.5\n" + std::string(3000, 'n');
    // The sequence shows the rule: the highest `maj` is current, older uploads are kept without
    // replacing it, and an equal `maj` replaces it as the newer upload.
    EXPECT_EQ(put(newer, 812.5).status, 200);
    EXPECT_EQ(put("temps 500\nancienne", 500.0).status, 200);
    EXPECT_EQ(put("sans temps", nullptr).status, 200);  // a null maj counts as 0
    EXPECT_EQ(current(), newer);
    EXPECT_EQ(put("temps 812.5\nmême instant", 812.5).status, 200);
    EXPECT_EQ(current(), "temps 812.5\nmême instant");

    const auto id = account_id(pseudo);
    // History holds all four uploads in upload order, including those that never became current.
    auto history = store_->save_history(id);
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[1].text, "temps 500\nancienne");
    EXPECT_EQ(history[1].maj, 500.0);
    EXPECT_EQ(history[2].maj, 0.0);

    // 25 more uploads make 29 in all. The checks below expect n5 to n24, the newest 20, so they
    // hold only while SAVE_HISTORY is 20.
    for (int i = 0; i < 25; ++i) {
        ASSERT_EQ(put("n" + std::to_string(i), 1000.0 + i).status, 200);
    }
    history = store_->save_history(id);
    ASSERT_EQ(history.size(), static_cast<std::size_t>(SAVE_HISTORY));
    EXPECT_EQ(history.front().text, "n5");
    EXPECT_EQ(history.back().text, "n24");

    // Logging in again hands back the current save.
    const auto login = client_->request("POST", "/api/connexion", credentials(pseudo, "motdepasse"));
    EXPECT_EQ(json::parse(login.body).at("sauvegarde"), "n24");
}

TEST_P(ServerTest, MissingUnknownOrExpiredTokenIs401) {
    const auto pseudo = unique("tok");
    const auto token = register_account(pseudo);
    const auto body = save_body("temps 1", 1.0);
    const std::vector<std::vector<std::string>> refused = {
        {}, {bearer("inconnu")}, {"Authorization: Basic " + token}, {"Authorization: Bearer"}};
    for (const auto& headers : refused) {
        const auto get = client_->get("/api/sauvegarde", headers);
        EXPECT_EQ(get.status, 401);
        EXPECT_EQ(get.body, NO_SESSION);
        EXPECT_EQ(client_->request("PUT", "/api/sauvegarde", body, headers).status, 401);
    }

    // The expiry slides: 89 days idle is fine and restarts the count, 91 days is too long.
    const auto id = account_id(pseudo);
    constexpr std::int64_t day = 24 * 3600;
    // The second 89-day backdate passes only because the GET restarted the count; otherwise the
    // session would be 178 days idle. 91 days is refused for both methods.
    store_->backdate_sessions(id, 89 * day);
    EXPECT_EQ(client_->get("/api/sauvegarde", {bearer(token)}).status, 200);
    store_->backdate_sessions(id, 89 * day);
    EXPECT_EQ(client_->request("PUT", "/api/sauvegarde", body, {bearer(token)}).status, 200);
    store_->backdate_sessions(id, 91 * day);
    EXPECT_EQ(client_->get("/api/sauvegarde", {bearer(token)}).status, 401);
    EXPECT_EQ(client_->request("PUT", "/api/sauvegarde", body, {bearer(token)}).status, 401);
}

TEST_P(ServerTest, MalformedBodiesAre400) {
    const auto token = register_account(unique("json"));
    // Each account body is broken a different way: empty, cut short, not an object, a wrong type,
    // a null or missing password. Both routes answer each with the same 400 text.
    const std::vector<std::string> account_bodies = {"",
                                                     "{",
                                                     "[]",
                                                     "\"x\"",
                                                     R"({"pseudo":1,"mdp":"motdepasse"})",
                                                     R"({"pseudo":"abc","mdp":null})",
                                                     R"({"pseudo":"abc"})"};
    for (const auto& path : {"/api/connexion", "/api/inscription"}) {
        for (const auto& body : account_bodies) {
            const auto reply = client_->request("POST", path, body);
            EXPECT_EQ(reply.status, 400) << path << ' ' << body;
            EXPECT_EQ(reply.body, INVALID) << path << ' ' << body;
        }
    }
    // The last body holds an escaped NUL inside the save text and is refused like the type errors.
    const std::vector<std::string> save_bodies = {"pas du json",
                                                  R"({"sauvegarde":1,"maj":1.0})",
                                                  R"({"sauvegarde":"x","maj":"1"})",
                                                  R"({"sauvegarde":null,"maj":1.0})",
                                                  R"({"sauvegarde":"x"})",
                                                  R"({"maj":1.0})",
                                                  R"({"sauvegarde":"a\u0000b","maj":1.0})"};
    for (const auto& body : save_bodies) {
        const auto reply = client_->request("PUT", "/api/sauvegarde", body, {bearer(token)});
        EXPECT_EQ(reply.status, 400) << body;
        EXPECT_EQ(reply.body, INVALID) << body;
    }
}

TEST_P(ServerTest, BodyOver64KiBIs413) {
    const auto token = register_account(unique("big"));
    // 60000 bytes plus the JSON wrapper stay under 64 KiB, while 65536 bytes of text alone already
    // exceed it.
    const auto fits =
        client_->request("PUT", "/api/sauvegarde", save_body(std::string(60000, 's'), 1.0), {bearer(token)});
    EXPECT_EQ(fits.status, 200);
    const auto reply =
        client_->request("PUT", "/api/sauvegarde", save_body(std::string(64 * 1024, 's'), 2.0), {bearer(token)});
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, "Requête trop volumineuse.");
    // The server still answers after refusing the oversized body.
    EXPECT_EQ(client_->get("/healthz").status, 200);
}

TEST_P(ServerTest, HostilePseudosAndPasswordsAreData) {
    // Each pseudo breaks the character rule, so registering it gives 400. Logging in with it gives
    // the plain 401 and usual text, so the pseudo rules do not show through log-in.
    for (const std::string pseudo : {"x'); DROP TABLE accounts;--", "../../etc/passwd", "a\"b\\c"}) {
        const auto reply = client_->request("POST", "/api/inscription", credentials(pseudo, "motdepasse"));
        EXPECT_EQ(reply.status, 400) << pseudo;
        const auto login = client_->request("POST", "/api/connexion", credentials(pseudo, "' OR '1'='1"));
        EXPECT_EQ(login.status, 401) << pseudo;
        EXPECT_EQ(login.body, WRONG);
    }
    // Dots are allowed: a pseudo of path characters is just a name.
    const std::string dots = "..." + random_hex(4);
    // The password is stored and compared as given: it logs in, and another injection-shaped
    // string does not.
    const std::string sql_password = "' OR '1'='1'; DROP TABLE sessions;--";
    register_account(dots, sql_password);
    EXPECT_EQ(client_->request("POST", "/api/connexion", credentials(dots, sql_password)).status, 200);
    EXPECT_EQ(client_->request("POST", "/api/connexion", credentials(dots, "' OR ''='")).status, 401);
    // The releases file is still there, and the database still accepts a new account after all of
    // this.
    EXPECT_TRUE(std::filesystem::exists(folder_ / "releases" / "version.txt"));
    register_account(unique("after"));
}

TEST_P(ServerTest, RepeatedFailuresAre429ForKnownAndUnknownPseudos) {
    const auto known = unique("known");
    register_account(known);
    for (const auto& pseudo : {known, unique("unknown")}) {
        // Five wrong passwords each get 401. The sixth attempt waits with 429 even with the right
        // password, for a registered pseudo and an unregistered one alike, so the wait reveals no
        // account.
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(client_->request("POST", "/api/connexion", credentials(pseudo, "mauvais!")).status, 401);
        }
        const auto reply = client_->request("POST", "/api/connexion", credentials(pseudo, "motdepasse"));
        EXPECT_EQ(reply.status, 429) << pseudo;
        // The body gives the wait in whole seconds, and a Retry-After header is set.
        EXPECT_THAT(reply.body, ::testing::MatchesRegex("Trop de tentatives, réessaie dans [0-9]+ s\\."));
        EXPECT_EQ(reply.headers.count("retry-after"), 1u);
    }
}

TEST_P(ServerTest, TokensAreStoredOnlyAsDigests) {
    const auto pseudo = unique("digest");
    const auto token = register_account(pseudo);
    // The store keeps exactly one digest for the single session, equal to token_digest of the
    // token handed out.
    EXPECT_THAT(store_->session_digests(account_id(pseudo)), ::testing::ElementsAre(token_digest(token)));
    if (GetParam() == "sqlite") {
        // The store is closed first. Every file whose name starts with ferrowyn.db is read, which
        // also takes in SQLite's side files such as the write-ahead log, and the bytes are
        // searched for the token and the password.
        store_.reset();
        std::string bytes;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            if (entry.path().filename().string().starts_with("ferrowyn.db")) {
                bytes += read_file(entry.path());
            }
        }
        ASSERT_FALSE(bytes.empty());
        EXPECT_EQ(bytes.find(token), std::string::npos);
        EXPECT_EQ(bytes.find("motdepasse"), std::string::npos);
    }
}

// A flood of registrations from one address is refused before any hashing, and neither log-ins
// nor registrations elsewhere wait behind it; past the total per minute, everyone waits.
TEST_P(ServerTest, RegistrationFloodLeavesLogInsAndOtherAddressesThrough) {
    // 5 registrations per address and 8 per minute in total.
    restart_with({"--registrations-per-address", "5", "--registrations-per-minute", "8"});
    auto honest = make_client(*server_, "127.0.0.2");
    const auto pseudo = unique("honest");
    // The honest registration from another address takes 1 of the 8.
    ASSERT_EQ(honest->request("POST", "/api/inscription", credentials(pseudo, "motdepasse")).status, 200);

    std::atomic<int> created{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> flood;
    // 8 threads × 25 make 200 attempts from the default address.
    for (int t = 0; t < 8; ++t) {
        flood.emplace_back([&] {
            auto client = make_client(*server_);
            for (int i = 0; i < 25; ++i) {
                const auto reply =
                    client->request("POST", "/api/inscription", credentials(unique("flood"), "motdepasse"));
                // 503: admitted by the throttle but the hash pool's registration lane was full.
                if (reply.status == 200 || reply.status == 503) {
                    ++created;
                } else if (reply.status == 429 && reply.headers.count("retry-after") == 1 &&
                           reply.body.starts_with("Trop d'inscriptions depuis ton adresse, réessaie dans ")) {
                    ++refused;
                } else {
                    ++other;
                }
            }
        });
    }
    // Log-ins during the flood must still succeed, not queue behind the refused registrations.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(honest->request("POST", "/api/connexion", credentials(pseudo, "motdepasse")).status, 200);
    }
    for (auto& thread : flood) {
        thread.join();
    }
    // Exactly the per-address 5 get through and the other 195 are refused by address. The total of
    // 8 is never reached during the flood, since 1 + 5 = 6.
    EXPECT_EQ(created.load(), 5);
    EXPECT_EQ(refused.load(), 195);
    EXPECT_EQ(other.load(), 0);

    // 6 of the 8 a minute are taken.
    for (const std::string source : {"127.0.0.3", "127.0.0.4"}) {
        // Two other addresses take the 7th and 8th tokens of the minute.
        auto newcomer = make_client(*server_, source);
        EXPECT_EQ(newcomer->request("POST", "/api/inscription", credentials(unique("new"), "motdepasse")).status, 200);
    }
    // A fifth address finds the total's bucket empty and gets the total's message, not the
    // address's.
    auto late = make_client(*server_, "127.0.0.5");
    const auto full = late->request("POST", "/api/inscription", credentials(unique("late"), "motdepasse"));
    EXPECT_EQ(full.status, 429);
    EXPECT_THAT(full.body, ::testing::MatchesRegex("Trop d'inscriptions en ce moment, réessaie dans [0-9]+ s\\."));
}

// An attacker guessing a victim's password, directly or through a trusted proxy from many
// addresses, never keeps the victim out.
TEST_P(ServerTest, VictimLogsInAfterAttackersGuesses) {
    // Only the default client's loopback address is trusted as a proxy.
    restart_with({"--trust-proxy", "127.0.0.1"});
    const auto victim = unique("victim");
    register_account(victim);
    const auto guess = [&](HttpClient& client, const std::string& forwarded_for) {
        return client
            .request("POST", "/api/connexion", credentials(victim, "devine123"), {"X-Forwarded-For: " + forwarded_for})
            .status;
    };
    // Not a trusted proxy: its made-up X-Forwarded-For changes nothing.
    auto direct = make_client(*server_, "127.0.0.3");
    // Twenty guesses on one pair: 5 failures answered 401, then 15 waits.
    std::map<long, int> statuses;
    for (int i = 0; i < 20; ++i) {
        ++statuses[guess(*direct, "198.51.100." + std::to_string(i))];
    }
    EXPECT_EQ(statuses, (std::map<long, int>{{401, 5}, {429, 15}}));

    // Through the proxy, twice from each of 25 addresses. With the direct attacker, the 19th
    // address is the 20th to fail on the pseudo: from then on one failure makes an address wait,
    // so the 7 last addresses wait on their second round.
    statuses.clear();
    for (int i = 0; i < 50; ++i) {
        ++statuses[guess(*client_, "203.0.113." + std::to_string(i % 25))];
    }
    // 25 first-round failures plus 18 second-round ones from the first 18 addresses make 43; the
    // last 7 addresses wait.
    EXPECT_EQ(statuses, (std::map<long, int>{{401, 43}, {429, 7}}));
    // A third guess from an address whose two guesses both got 401 now waits as well.
    EXPECT_EQ(guess(*client_, "203.0.113.1"), 429);

    // The owner, through the proxy and from a forwarded address never seen before, is not held
    // back by any of this.
    const auto owner_via_proxy =
        client_->request("POST", "/api/connexion", credentials(victim, "motdepasse"), {"X-Forwarded-For: 192.0.2.10"});
    EXPECT_EQ(owner_via_proxy.status, 200) << owner_via_proxy.body;
    auto owner = make_client(*server_, "127.0.0.2");
    // The owner also logs in directly, from another loopback address.
    EXPECT_EQ(owner->request("POST", "/api/connexion", credentials(victim, "motdepasse")).status, 200);
    // Once the process has ended, the log is complete. It must record the forwarded client address
    // for the owner's request.
    server_->terminate();
    EXPECT_THAT(read_file(folder_ / "server.log"), ::testing::HasSubstr(" 192.0.2.10 \"POST /api/connexion\" 200"));
}

// Another program holding the database, as an operator's open transaction would: SQLite's
// write lock, or PostgreSQL's lock on the accounts.
class OutsideLock {
  public:
    // The SQLite path is what follows the 7-character `sqlite:` prefix, and BEGIN EXCLUSIVE takes
    // the write lock at once. On PostgreSQL, ACCESS EXCLUSIVE blocks even reads of both tables
    // until ROLLBACK.
    OutsideLock(const std::string& db_url) {
        if (db_url.starts_with("sqlite:")) {
            EXPECT_EQ(sqlite3_open(db_url.substr(7).c_str(), &sqlite_), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(sqlite_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        } else {
            pg_ = PQconnectdb(db_url.c_str());
            EXPECT_EQ(PQstatus(pg_), CONNECTION_OK);
            PQclear(PQexec(pg_, "BEGIN"));
            PGresult* locked = PQexec(pg_, "LOCK TABLE accounts, sessions IN ACCESS EXCLUSIVE MODE");
            EXPECT_EQ(PQresultStatus(locked), PGRES_COMMAND_OK);
            PQclear(locked);
        }
    }
    // Rolling back releases the lock so the server's waiting work can go on.
    ~OutsideLock() {
        if (sqlite_) {
            sqlite3_exec(sqlite_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(sqlite_);
        }
        if (pg_) {
            PQclear(PQexec(pg_, "ROLLBACK"));
            PQfinish(pg_);
        }
    }
    OutsideLock(const OutsideLock&) = delete;
    OutsideLock& operator=(const OutsideLock&) = delete;

  private:
    sqlite3* sqlite_ = nullptr;
    PGconn* pg_ = nullptr;
};

// SIGTERM while the store does not answer: the stop still ends within its grace, closing the
// request that waits, saying so and exiting 1, never crashing; with nothing waiting it exits 0.
TEST_P(ServerTest, SigtermWithAStuckStoreEndsWithinItsGrace) {
    // A one-second grace.
    restart_with({"--stop-grace", "1"});
    const auto token = register_account(unique("stuck"));
    std::atomic<bool> answered{false};
    {
        OutsideLock lock(db_url);
        // The upload blocks on the locked store; `answered` becomes true only if request returns
        // without throwing.
        std::thread upload([&] {
            auto client = make_client(*server_);
            try {
                client->request("PUT", "/api/sauvegarde", save_body("temps 1", 1.0), {bearer(token)});
                answered = true;
            } catch (const std::exception&) {
            }
        });
        // Half a second for the request to reach the store and block there.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto start = std::chrono::steady_clock::now();
        // terminate returns the exit status: 1 because a request was left unanswered. It must come
        // within 4 s of the signal for a 1 s grace.
        EXPECT_EQ(server_->terminate(), 1);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        // Joined while the lock is still held, so the request ends through the server's stop, not
        // through the lock's release.
        upload.join();
    }
    EXPECT_FALSE(answered.load());
    EXPECT_THAT(read_file(folder_ / "server.log"),
                ::testing::HasSubstr("grace period over: 1 unanswered request closed, store work abandoned"));

    // A grace long enough for closing the store on a slow (sanitized, loaded) build.
    restart_with({"--stop-grace", "20"});
    // The lock is gone now: the same token uploads, and a stop with nothing waiting exits 0.
    EXPECT_EQ(client_->request("PUT", "/api/sauvegarde", save_body("temps 2", 2.0), {bearer(token)}).status, 200);
    EXPECT_EQ(server_->terminate(), 0);
}

// A scrape checked as a scraper would read it: every sample belongs to a family declared by
// "# TYPE" (histograms with their _bucket, _sum and _count), and every value is a number.
// Returns the samples by their name and labels as written.
std::map<std::string, double> parse_metrics(const std::string& text) {
    // Maps each declared name to its type; a name may be declared only once.
    std::map<std::string, std::string> families;
    std::map<std::string, double> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("# HELP ")) {
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            std::istringstream fields(line.substr(7));
            std::string name;
            std::string type;
            fields >> name >> type;
            EXPECT_TRUE(type == "counter" || type == "gauge" || type == "histogram") << line;
            EXPECT_TRUE(families.emplace(name, type).second) << "declared twice: " << line;
            continue;
        }
        // The value follows the last space, so spaces inside label values do not split the key. A
        // blank line has no space and fails the check.
        const auto space = line.rfind(' ');
        EXPECT_NE(space, std::string::npos) << line;
        if (space == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, space);
        const std::string name = key.substr(0, key.find('{'));
        std::string family = name;
        // A name like `x_bucket` belongs to family `x` only when `x` is declared a histogram.
        // min() keeps a name shorter than the suffix from underflowing the length.
        for (const std::string suffix : {"_bucket", "_sum", "_count"}) {
            const auto base = name.substr(0, name.size() - std::min(name.size(), suffix.size()));
            if (name.ends_with(suffix) && families.count(base) && families[base] == "histogram") {
                family = base;
            }
        }
        EXPECT_TRUE(families.count(family)) << "sample of no declared family: " << line;
        if (key.find('{') != std::string::npos) {
            // One or more `name="value"` pairs joined by commas, with values free of quotes,
            // backslashes and newlines.
            static const std::regex labels(R"(\{([a-z_]+="[^"\\\n]*",)*[a-z_]+="[^"\\\n]*"\})");
            EXPECT_TRUE(std::regex_match(key.substr(key.find('{')), labels)) << line;
        }
        std::size_t used = 0;
        const std::string value = line.substr(space + 1);
        double number = 0;
        if (value == "+Inf") {
            number = INFINITY;
        } else {
            number = std::stod(value, &used);
            // `used` must cover the whole value, so a value like `12abc` fails.
            EXPECT_EQ(used, value.size()) << line;
        }
        // Each name-and-labels key may appear only once.
        EXPECT_TRUE(samples.emplace(key, number).second) << "sample twice: " << line;
    }
    return samples;
}

TEST_P(ServerTest, MetricsCountRequestsByRouteOnTheirOwnLoopbackPort) {
    // The metrics endpoint is its own loopback listener, also on a free port.
    restart_with({"--metrics-listen", "127.0.0.1:0"});
    ASSERT_NE(server_->metrics_port(), 0);
    // Plain HTTP with no CA, matching the http URL the metrics port is reached by.
    HttpClient scraper("http://127.0.0.1:" + std::to_string(server_->metrics_port()), "");
    const auto scrape = [&] {
        const auto reply = scraper.get("/metrics");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
        return parse_metrics(reply.body);
    };
    auto before = scrape();
    // Change since the first scrape, with a sample absent then counting as 0. Returns -1 when the
    // sample is absent afterwards, so a missing sample never passes as no change.
    const auto moved = [&](const std::map<std::string, double>& after, const std::string& key) {
        return after.count(key) ? after.at(key) - (before.count(key) ? before.at(key) : 0) : -1;
    };

    const auto token = register_account(unique("mesure"));
    ASSERT_EQ(client_->request("PUT", "/api/sauvegarde", save_body("v1", 1.0), {bearer(token)}).status, 200);
    ASSERT_EQ(client_->get("/version.txt").status, 200);
    // Unknown paths share one label value whatever they are, so no client grows the page.
    EXPECT_EQ(client_->get("/secret-" + random_hex(8) + "?q=1").status, 404);
    EXPECT_EQ(client_->get("/telechargements/" + random_hex(8)).status, 404);
    // The players' port has no metrics.
    EXPECT_EQ(client_->get("/metrics").status, 404);

    const auto after = scrape();
    EXPECT_EQ(moved(after, R"(ferrowyn_http_requests_total{route="/api/inscription",status="200"})"), 1);
    EXPECT_EQ(moved(after, R"(ferrowyn_http_requests_total{route="/api/sauvegarde",status="200"})"), 1);
    EXPECT_EQ(moved(after, R"(ferrowyn_http_requests_total{route="/version.txt",status="200"})"), 1);
    // Two `other` 404s, the random secret path and /metrics on the players' port; the download
    // path keeps a label of its own.
    EXPECT_EQ(moved(after, R"(ferrowyn_http_requests_total{route="other",status="404"})"), 2);
    EXPECT_EQ(moved(after, R"(ferrowyn_http_requests_total{route="/telechargements/",status="404"})"), 1);
    // No key may hold the random path or /metrics.
    for (const auto& [key, value] : after) {
        EXPECT_EQ(key.find("secret"), std::string::npos) << key;
        EXPECT_EQ(key.find("/metrics"), std::string::npos) << key;
    }
    const std::string latency = R"(ferrowyn_http_request_duration_seconds_)";
    EXPECT_EQ(moved(after, latency + R"(count{route="/api/inscription"})"), 1);
    EXPECT_GT(moved(after, latency + R"(sum{route="/api/inscription"})"), 0);
    // Histogram buckets are cumulative: +Inf equals the count, and the 1 ms bucket holds no more
    // than the 10 s one.
    EXPECT_EQ(after.at(latency + R"(bucket{route="/api/inscription",le="+Inf"})"),
              after.at(latency + R"(count{route="/api/inscription"})"));
    EXPECT_LE(after.at(latency + R"(bucket{route="/api/inscription",le="0.001"})"),
              after.at(latency + R"(bucket{route="/api/inscription",le="10"})"));
    // The upload went through a writer's batch.
    EXPECT_GE(moved(after, "ferrowyn_store_upload_batch_size_count"), 1);
    EXPECT_GE(moved(after, "ferrowyn_store_upload_batch_size_sum"), 1);
    EXPECT_GE(after.at("ferrowyn_open_connections"), 1);
    // Nothing waits for hashing, nothing was refused, and the store had no errors.
    EXPECT_EQ(after.at("ferrowyn_hash_queue_length"), 0);
    EXPECT_EQ(after.at("ferrowyn_hash_refusals_total"), 0);
    EXPECT_EQ(after.at("ferrowyn_store_errors_total"), 0);

    // An API path is 404 on the metrics port, and another method on /metrics is 405.
    EXPECT_EQ(scraper.get("/api/sauvegarde").status, 404);
    EXPECT_EQ(scraper.request("POST", "/metrics", "{}").status, 405);
}

// Names each instance by its store, so test names end in /sqlite or /postgresql.
INSTANTIATE_TEST_SUITE_P(Stores, ServerTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& test) { return test.param; });

// Store-independent behaviour runs once, on SQLite.
class ServerSqliteTest : public ServerTest {};

TEST_P(ServerSqliteTest, ServesReleasesByPlainNameOnly) {
    // 300 KiB of arbitrary bytes from a fixed seed, the same on every run, to show the body passes
    // through as binary.
    std::string binary(300 * 1024, '\0');
    std::mt19937 rng(7);
    for (auto& byte : binary) {
        byte = static_cast<char>(rng());
    }
    write_file(folder_ / "releases" / "ferrowyn-linux-x86_64", binary);
    // A subfolder, and a link inside releases to a file outside it; neither may be served.
    std::filesystem::create_directories(folder_ / "releases" / "sous-dossier");
    write_file(folder_ / "secret.txt", "secret");
    std::filesystem::create_symlink(folder_ / "secret.txt", folder_ / "releases" / "lien");

    const auto version = client_->get("/version.txt");
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.body, "0.1.3\n");
    // The server keeps version.txt in memory: a publication (a new file renamed over it) and an
    // edit in place of the same length are both served from the next request on.
    write_file(folder_ / "releases" / "version.txt.new", "0.1.40\n");
    std::filesystem::rename(folder_ / "releases" / "version.txt.new", folder_ / "releases" / "version.txt");
    EXPECT_EQ(client_->get("/version.txt").body, "0.1.40\n");
    // `0.1.41` plus newline has the same 7 bytes as `0.1.40` plus newline, so the size alone
    // cannot reveal the edit.
    write_file(folder_ / "releases" / "version.txt", "0.1.41\n");
    EXPECT_EQ(client_->get("/version.txt").body, "0.1.41\n");
    const auto download = client_->get("/telechargements/ferrowyn-linux-x86_64");
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.headers.at("content-length"), std::to_string(binary.size()));
    EXPECT_TRUE(download.body == binary);

    // Encoded and plain parent steps, a hidden name, a missing file, the subfolder, the link, an
    // empty name, `..`, and the database file beside releases. Every one is 404, and none returns
    // the secret.
    for (const std::string name : {"..%2Fsecret.txt", "../secret.txt", "%2e%2e/secret.txt", ".hidden", "absent",
                                   "sous-dossier", "lien", "", "..", "ferrowyn.db"}) {
        const auto reply = client_->get("/telechargements/" + name);
        EXPECT_EQ(reply.status, 404) << name;
        EXPECT_NE(reply.body, "secret");
    }
    EXPECT_EQ(client_->get("/nulle-part").status, 404);
    const auto wrong_method = client_->request("DELETE", "/api/sauvegarde");
    EXPECT_EQ(wrong_method.status, 405);
    // The 405 reply names the allowed methods.
    EXPECT_EQ(wrong_method.headers.at("allow"), "GET, PUT");
}

TEST_P(ServerSqliteTest, KeepsConnectionsAliveAndStopsCleanlyOnSigterm) {
    EXPECT_EQ(client_->get("/healthz").body, "ok\n");
    const auto second = client_->get("/healthz");
    EXPECT_EQ(second.new_connections, 0);  // the first connection was reused
    // An idle keep-alive connection is open now; the stop must not wait for it.
    EXPECT_EQ(server_->terminate(), 0);
    const auto log = read_file(folder_ / "server.log");
    EXPECT_THAT(log, ::testing::HasSubstr("\"GET /healthz\" 200"));
}

TEST_P(ServerSqliteTest, AccessLogHoldsNoSecret) {
    const auto pseudo = unique("log");
    const auto token = register_account(pseudo, "motdepasse-secret");
    // The token also travels in the query. The log shows the path without it and holds neither the
    // token nor the password.
    client_->get("/api/sauvegarde?jeton=" + token, {bearer(token)});
    server_->terminate();
    const auto log = read_file(folder_ / "server.log");
    EXPECT_THAT(log, ::testing::HasSubstr("\"POST /api/inscription\" 200"));
    EXPECT_THAT(log, ::testing::HasSubstr("\"GET /api/sauvegarde\" 200"));
    EXPECT_EQ(log.find(token), std::string::npos);
    EXPECT_EQ(log.find("motdepasse-secret"), std::string::npos);
}

// Pseudos no account can have are refused before anything is counted or hashed.
TEST_P(ServerSqliteTest, ImpossiblePseudosKeepNoCount) {
    // 40 distinct pseudos of over 60000 bytes each, so no pair repeats and only the address's
    // count could grow.
    for (int i = 0; i < 40; ++i) {
        const auto reply = client_->request("POST", "/api/connexion",
                                            credentials(std::string(60000, 'a') + std::to_string(i), "motdepasse"));
        EXPECT_EQ(reply.status, 401);
        EXPECT_EQ(reply.body, WRONG);
    }
    // The address's count is still empty: an ordinary failure is a 401, not a wait.
    EXPECT_EQ(client_->request("POST", "/api/connexion", credentials(unique("nobody"), "motdepasse")).status, 401);
}

// One client holding connections up to its cap and beyond loses its own idle ones; new players
// still get in, also once the server as a whole is full.
TEST_P(ServerSqliteTest, NewPlayersConnectWhileOneClientHoldsConnections) {
    // 12 connections in all, 4 per address, 3 requests per keep-alive connection.
    restart_with({"--max-connections", "12", "--max-connections-per-address", "4", "--keepalive-requests", "3"});
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 10; ++i) {
        // 10 idle raw connections from one address, 6 over its cap of 4.
        held.push_back(std::make_unique<RawConnection>("127.0.0.1", server_->port()));
    }
    auto player = make_client(*server_, "127.0.0.2");
    EXPECT_EQ(player->get("/healthz").status, 200);
    int closed = 0;
    for (const auto& connection : held) {
        // Waits up to 2 s on each connection while fewer than 6 have closed, then only 100 ms, so
        // the loop stays quick once the 6 are found; exactly 6 must close.
        closed += connection->closed_by_server(closed < 6 ? 2000 : 100) ? 1 : 0;
    }
    EXPECT_EQ(closed, 6);

    // Fill the server from three more addresses; a new player still gets in.
    for (const std::string source : {"127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        // With the 4 left from before, these make 16 connections held against a cap of 12.
        for (int i = 0; i < 4; ++i) {
            held.push_back(std::make_unique<RawConnection>(source, server_->port()));
        }
    }
    auto newcomer = make_client(*server_, "127.0.0.6");
    EXPECT_EQ(newcomer->get("/healthz").status, 200);

    // A keep-alive connection ends after its third request.
    std::vector<long> opened;
    // The newcomer's connection already served 1 request. The next 2 reuse it, the 4th needs a new
    // connection after the 3-request limit, and the 5th reuses that one.
    for (int i = 0; i < 4; ++i) {
        opened.push_back(newcomer->get("/healthz").new_connections);
    }
    EXPECT_EQ(opened, (std::vector<long>{0, 0, 1, 0}));
}

// A server that cannot start says which file is wrong and why, and never waits for a passphrase.
TEST_P(ServerSqliteTest, OperatorHearsWhichTlsFileIsWrongAndWhy) {
    const auto cert = (keys_ / "server.pem").string();
    const auto key = (keys_ / "server.key").string();
    // openssl writes the same key, encrypted with AES-256 under a passphrase.
    const auto protected_key = (folder_ / "protected.key").string();
    ASSERT_EQ(std::system(
                  ("openssl pkey -in '" + key + "' -aes256 -passout pass:secret -out '" + protected_key + "'").c_str()),
              0);
    // version.txt is a readable file that is not PEM.
    const auto not_pem = (folder_ / "releases" / "version.txt").string();
    struct Case {
        std::string cert;
        std::string key;
        std::string says;
    };
    // One case per failure the loader reports: a missing chain file, a missing key file, a chain
    // that is not PEM, an encrypted key, and a valid key (the CA's) that does not match the
    // certificate.
    const Case cases[] = {
        {cert + ".absent", key, "cannot read the certificate " + cert + ".absent: No such file or directory"},
        {cert, key + ".absent", "cannot read the key " + key + ".absent: No such file or directory"},
        {not_pem, key, "the certificate " + not_pem + " is not a usable PEM certificate chain: error:"},
        {cert, protected_key, "the key " + protected_key + " is protected by a passphrase"},
        {cert, (keys_ / "ca.key").string(), "is not a usable PEM private key for the certificate: error:"},
    };
    const auto err = folder_ / "start.err";
    for (const auto& c : cases) {
        // timeout bounds a server that would wait, and stdin from /dev/null leaves no terminal to
        // ask a passphrase on. Each start must exit with status 1 and print its line to stderr.
        const std::string command = "timeout 20 '" FERROWYN_SERVER_BINARY "' --listen 127.0.0.1:0 --data '" +
                                    folder_.string() + "' --cert '" + c.cert + "' --key '" + c.key +
                                    "' </dev/null >/dev/null 2>'" + err.string() + "'";
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.says;
        EXPECT_THAT(read_file(err), ::testing::HasSubstr(c.says));
    }
}

// Problems of the releases folder are told at start and again when they change.
TEST_P(ServerSqliteTest, ReleasesProblemsAreToldAtStartAndWhenTheyChange) {
    // version.txt is made malformed before the restart, so the server sees it at start.
    write_file(folder_ / "releases" / "version.txt", "version un\n");
    restart_with({});
    const auto log = folder_ / "server.log";
    // Polls the log every 100 ms for up to 10 s.
    const auto wait_for = [&](const std::string& text) {
        for (int i = 0; i < 100 && read_file(log).find(text) == std::string::npos; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return read_file(log).find(text) != std::string::npos;
    };
    EXPECT_THAT(read_file(log), ::testing::HasSubstr("warning: --insecure-test-hash"));
    EXPECT_THAT(read_file(log),
                ::testing::HasSubstr("version.txt is malformed: \"version un\" is not a version number"));
    // Once the file is fixed the server logs that all is fine again; once it is removed, the
    // server warns.
    write_file(folder_ / "releases" / "version.txt", "0.1.4\n");
    EXPECT_TRUE(wait_for("the releases folder and the certificate are fine now"));
    std::filesystem::remove(folder_ / "releases" / "version.txt");
    EXPECT_TRUE(wait_for("warning: no version.txt in "));
}

INSTANTIATE_TEST_SUITE_P(Sqlite, ServerSqliteTest, ::testing::Values("sqlite"),
                         [](const auto& test) { return test.param; });

// Several stateless instances share one PostgreSQL.
class ServerPostgresTest : public ServerTest {};

TEST_P(ServerPostgresTest, SaveUploadedThroughOneInstanceIsFetchedThroughAnother) {
    // A second server process on the same database, with a port of its own.
    auto other = start_server();
    auto other_client = make_client(*other);
    const auto pseudo = unique("shared");
    const auto token = register_account(pseudo);
    // Uploaded through the first instance, then fetched and logged in through the second.
    ASSERT_EQ(client_->request("PUT", "/api/sauvegarde", save_body("temps 42\npartagée", 42.0), {bearer(token)}).status,
              200);
    const auto fetched = other_client->get("/api/sauvegarde", {bearer(token)});
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(json::parse(fetched.body).at("sauvegarde"), "temps 42\npartagée");
    const auto login = other_client->request("POST", "/api/connexion", credentials(pseudo, "motdepasse"));
    EXPECT_EQ(login.status, 200);
    // The second instance stops with status 0.
    EXPECT_EQ(other->terminate(), 0);
}

// The throttle lives in the database: guesses and registrations through two instances add up.
TEST_P(ServerPostgresTest, ThrottleCountsAttemptsThroughEveryInstanceTogether) {
    // 3 registrations per address, given to both instances.
    const std::vector<std::string> limits = {"--registrations-per-address", "3"};
    restart_with(limits);
    auto other = start_server(limits);
    auto other_client = make_client(*other);
    const auto pseudo = unique("fleet");
    const auto login = [&](HttpClient& client, const std::string& password) {
        return client.request("POST", "/api/connexion", credentials(pseudo, password));
    };
    const auto registration = [&](HttpClient& client) {
        return client.request("POST", "/api/inscription", credentials(unique("fleet"), "motdepasse")).status;
    };
    // Three registrations split over the two instances use up the address's 3, so the fourth is
    // refused on either instance.
    EXPECT_EQ(registration(*client_), 200);
    ASSERT_EQ(client_->request("POST", "/api/inscription", credentials(pseudo, "motdepasse")).status, 200);
    EXPECT_EQ(registration(*other_client), 200);
    const auto refused = other_client->request("POST", "/api/inscription", credentials(unique("fleet"), "motdepasse"));
    EXPECT_EQ(refused.status, 429);
    EXPECT_THAT(refused.body, ::testing::StartsWith("Trop d'inscriptions depuis ton adresse, réessaie dans "));
    EXPECT_EQ(registration(*client_), 429);

    // Five failures alternating between instances count as one pair's five, so both instances then
    // answer 429.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(login(i % 2 == 0 ? *client_ : *other_client, "mauvais!").status, 401) << i;
    }
    for (HttpClient* client : {client_.get(), other_client.get()}) {
        const auto reply = login(*client, "motdepasse");
        EXPECT_EQ(reply.status, 429);
        EXPECT_THAT(reply.body, ::testing::MatchesRegex("Trop de tentatives, réessaie dans [0-9]+ s\\."));
        EXPECT_EQ(reply.headers.count("retry-after"), 1u);
    }
    // The owner elsewhere is not held back by either instance.
    auto owner = make_client(*other, "127.0.0.2");
    // From another address, the owner logs in through the second instance.
    EXPECT_EQ(login(*owner, "motdepasse").status, 200);
    EXPECT_EQ(other->terminate(), 0);
}

INSTANTIATE_TEST_SUITE_P(Postgres, ServerPostgresTest, ::testing::Values("postgresql"),
                         [](const auto& test) { return test.param; });

}  // namespace
}  // namespace ferrowyn::server::testing
