// The client's exchanges against the real ferrowyn-server over TLS on loopback.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "../../../server/tests/server_process.hpp"
#include "reseau/api.hpp"
#include "tls_peer.hpp"

namespace ferrowyn {
namespace {

// SetUpTestSuite and TearDownTestSuite run once for the whole suite, so every test here talks to
// the same server process and data folder.
class RealServer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        char dir[] = "/tmp/ferrowyn-client-server-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so dir then names the folder it created.
        ASSERT_NE(::mkdtemp(dir), nullptr);
        folder_ = new std::filesystem::path(dir);
        const auto& cert = testing::test_certificate();
        // Port 0 lets the system choose a free port, which is read back through port(). The server
        // presents the self-signed test certificate and key.
        server_ = new server::testing::ServerProcess(
            {FERROWYN_SERVER_EXE, "--listen", "127.0.0.1:0", "--cert", cert.cert_file, "--key", cert.key_file, "--data",
             folder_->string(), "--insecure-test-hash"},
            *folder_ / "server.log");
    }
    static void TearDownTestSuite() {
        delete server_;
        std::filesystem::remove_all(*folder_);
        delete folder_;
    }
    // Set before each test. The certificate lists localhost among its subject names, so a base
    // under that name passes host checks.
    void SetUp() override {
        ::setenv("FERROWYN_TEST_SERVER_BASE", ("https://localhost:" + std::to_string(server_->port())).c_str(), 1);
    }

    static HttpAgent agent() {
        HttpAgentOptions options;
        // The agent trusts the self-signed test certificate as an extra authority.
        options.extra_ca_file = testing::test_certificate().cert_file;
        return HttpAgent(options);
    }

    static inline std::filesystem::path* folder_ = nullptr;
    static inline server::testing::ServerProcess* server_ = nullptr;
};

TEST_F(RealServer, RegisterLogInFetchAndUpload) {
    const HttpAgent http = agent();
    Result<Compte> registered = request_account(http, AccountMode::inscription, "Zoé", "motdepasse1");
    ASSERT_TRUE(registered) << registered.error().message;
    EXPECT_FALSE(registered.value().jeton.empty());
    EXPECT_EQ(registered.value().sauvegarde, "");

    // The uppercase ZOÉ is refused as taken, and the lowercase zoé then logs in. The server
    // therefore matches pseudos without regard to case, accented letters included.
    Result<Compte> taken = request_account(http, AccountMode::inscription, "ZOÉ", "motdepasse2");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, "Ce pseudo est déjà pris.");

    Result<Compte> wrong = request_account(http, AccountMode::connexion, "zoé", "mauvais-mdp");
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message, "Pseudo ou mot de passe incorrect.");

    Result<Compte> logged = request_account(http, AccountMode::connexion, "zoé", "motdepasse1");
    ASSERT_TRUE(logged);
    const std::string token = logged.value().jeton;

    ASSERT_TRUE(upload_save(http, token, "temps 100\npieces 5\n").ok());
    EXPECT_TRUE(upload_save(http, token, "temps 50\npieces 1\n").ok());  // older: kept in history, not current
    Result<Compte> fetched = fetch_cloud_save(http, token);
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched.value().sauvegarde, "temps 100\npieces 5\n");
}

TEST_F(RealServer, UnknownTokenIsUnauthorized) {
    const HttpAgent http = agent();
    const Result<Compte> fetched = fetch_cloud_save(http, "pas-un-jeton");
    ASSERT_FALSE(fetched);
    // An unknown token maps to the permission_denied kind, not to a generic failure.
    EXPECT_EQ(fetched.error().kind, ErrorKind::permission_denied);
    EXPECT_FALSE(upload_save(http, "pas-un-jeton", "temps 1\n").ok());
}

}  // namespace
}  // namespace ferrowyn
