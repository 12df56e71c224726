// The client against peers that misbehave in ways a correct server never does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "reseau/api.hpp"
#include "reseau/cloud_sync.hpp"
#include "tls_peer.hpp"

namespace ferrowyn {
namespace {

using namespace std::chrono_literals;
using testing::http_reply;
using testing::TlsConnection;
using testing::TlsPeer;

// Adds the test certificate to the trusted files so the local TLS peers are accepted; the 2-second
// default keeps a hung test short.
HttpAgent test_agent(std::chrono::milliseconds timeout = 2s) {
    HttpAgentOptions options;
    options.request_timeout = timeout;
    options.extra_ca_file = testing::test_certificate().cert_file;
    return HttpAgent(options);
}

// The start-up tells a refused token (the log-in dialogue follows) from any other failure.
bool is_unauthorized(const Result<Compte>& fetched) {
    // Only permission_denied counts as refused; in these tests a 401 produces it, while 403 and
    // 500 do not.
    return !fetched && fetched.error().kind == ErrorKind::permission_denied;
}
bool failed_but_not_refused(const Result<Compte>& fetched) {
    return !fetched && !is_unauthorized(fetched);
}

// Overwrites the variable for the whole process, so each test points it at its own peer before the
// first request.
void point_at(const std::string& base) {
    ::setenv("FERROWYN_TEST_SERVER_BASE", base.c_str(), 1);
}

// The 300 ms deadline keeps the test short, and every entry point (account, fetch, upload) must
// fail on it.
TEST(FaultPeer, SilentServerFailsAfterTheDeadline) {
    testing::SilentPeer silent;
    point_at("https://127.0.0.1:" + std::to_string(silent.port()));
    const HttpAgent agent = test_agent(300ms);
    auto result = request_account(agent, AccountMode::connexion, "alice", "motdepasse");
    ASSERT_FALSE(result);
    const std::string& text = result.error().message;
    // The message must name the base URL the client tried.
    EXPECT_TRUE(text.starts_with("serveur injoignable (https://127.0.0.1:")) << text;
    EXPECT_NE(text.find("/api/connexion: Network Error"), std::string::npos) << text;
    EXPECT_TRUE(failed_but_not_refused(fetch_cloud_save(agent, "t")));
    EXPECT_FALSE(upload_save(agent, "t", "temps 1\n").ok());
}

// The real timeout is used; 7.9 s leaves 100 ms of slack below the eight-second deadline.
TEST(FaultPeer, TheRealDeadlineIsEightSeconds) {
    testing::SilentPeer silent;
    point_at("https://127.0.0.1:" + std::to_string(silent.port()));
    const HttpAgent agent = test_agent(REQUEST_TIMEOUT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(failed_but_not_refused(fetch_cloud_save(agent, "t")));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 7900ms);
}

// The peer is destroyed at the end of the block, so the port is expected to have no listener when
// the request goes out.
TEST(FaultPeer, NothingListeningIsAConnectionFailure) {
    int port;
    {
        testing::SilentPeer closed;
        port = closed.port();
    }
    point_at("https://127.0.0.1:" + std::to_string(port));
    auto result = request_account(test_agent(), AccountMode::inscription, "a", "b");
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("/api/inscription: Connection Failed"), std::string::npos)
        << result.error().message;
}

TEST(FaultPeer, RepliesThatAreNotACompte) {
    std::string reply;
    // The handler captures reply by reference, so each request answers with whatever was assigned
    // just before it was sent.
    TlsPeer peer([&](TlsConnection& c) {
        c.read_request();
        c.write(reply);
    });
    point_at(peer.base());
    const HttpAgent agent = test_agent();

    reply = http_reply(200, "<html>bonjour</html>");
    auto account = request_account(agent, AccountMode::connexion, "alice", "x");
    ASSERT_FALSE(account);
    // A 200 reply with a body that is not JSON surfaces the parser's own message.
    EXPECT_EQ(account.error().message, "Failed to read JSON: expected value at line 1 column 1");
    EXPECT_TRUE(failed_but_not_refused(fetch_cloud_save(agent, "t")));

    reply = http_reply(409, "Ce pseudo est déjà pris.");
    account = request_account(agent, AccountMode::inscription, "alice", "x");
    // For an account request with an error status, the body becomes the error message as it is; an
    // empty body gives an empty message.
    EXPECT_EQ(account.error().message, "Ce pseudo est déjà pris.");

    reply = http_reply(400, "");
    account = request_account(agent, AccountMode::inscription, "alice", "x");
    EXPECT_EQ(account.error().message, "");

    // 403 and 500 must fail without being taken for a refused token.
    for (int status : {403, 500}) {
        reply = http_reply(status, "non");
        EXPECT_TRUE(failed_but_not_refused(fetch_cloud_save(agent, "t"))) << status;
        EXPECT_FALSE(upload_save(agent, "t", "").ok()) << status;
    }
    reply = http_reply(401, "");
    // Only 401 leads to the log-in path.
    EXPECT_TRUE(is_unauthorized(fetch_cloud_save(agent, "t")));
}

TEST(FaultPeer, RequestsAreSentAsTheServerExpects) {
    std::mutex mutex;
    std::vector<std::string> requests;
    // Handlers may run on another thread, so the list of requests is guarded by the mutex.
    TlsPeer peer([&](TlsConnection& c) {
        std::string request = c.read_request();
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        }
        c.write(http_reply(200, R"({"jeton":"tok","sauvegarde":"temps 3\n"})"));
    });
    point_at(peer.base());
    const HttpAgent agent = test_agent();
    // The accented name and the embedded quote test the JSON escaping checked below.
    ASSERT_TRUE(request_account(agent, AccountMode::inscription, "Zoé", "p\"w").ok());
    ASSERT_TRUE(fetch_cloud_save(agent, "tok"));
    ASSERT_TRUE(upload_save(agent, "tok", "x\ntemps abc\ntemps 12\n").ok());

    ASSERT_EQ(requests.size(), 3u);
    EXPECT_TRUE(requests[0].starts_with("POST /api/inscription HTTP/1.1\r\n"));
    EXPECT_NE(requests[0].find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n{\"pseudo\":\"Zoé\",\"mdp\":\"p\\\"w\"}"));
    EXPECT_TRUE(requests[1].starts_with("GET /api/sauvegarde HTTP/1.1\r\n"));
    EXPECT_NE(requests[1].find("Authorization: Bearer tok\r\n"), std::string::npos);
    EXPECT_TRUE(requests[2].starts_with("PUT /api/sauvegarde HTTP/1.1\r\n"));
    // The expected maj of 12.0 comes from the "temps 12" line; the "temps abc" line before it does
    // not change it.
    EXPECT_TRUE(requests[2].ends_with(R"({"sauvegarde":"x\ntemps abc\ntemps 12\n","maj":12.0})"));
    // The body must go out whole, not in chunked transfer encoding.
    EXPECT_EQ(requests[2].find("Transfer-Encoding"), std::string::npos);
}

TEST(FaultPeer, RedirectsAreFollowedOverHttpsOnly) {
    std::string location;
    TlsPeer peer([&](TlsConnection& c) {
        std::string request = c.read_request();
        if (request.starts_with("GET /api/sauvegarde ")) {
            c.write(http_reply(302, "", "Location: " + location + "\r\n"));
        } else {
            c.write(http_reply(500, "panne"));
        }
    });
    point_at(peer.base());
    const HttpAgent agent = test_agent();

    location = peer.base() + "/ailleurs";
    HttpRequest request;
    request.url = peer.base() + "/api/sauvegarde";
    // A 500 after a redirect still counts as a reply, not an error; status_description names both
    // the final URL and the original one.
    Result<HttpReply> result = agent.send(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(status_description(result.value()),
              peer.base() + "/ailleurs: status code 500 (redirected from " + peer.base() + "/api/sauvegarde)");

    // A redirect to plain http must fail outright instead of being followed.
    location = "http://127.0.0.1:" + std::to_string(peer.port()) + "/clair";
    result = agent.send(request);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().message.find("Insecure request attempted with https_only set"), std::string::npos)
        << result.error().message;
}

TEST(FaultPeer, UntrustedCertificateIsRefused) {
    TlsPeer peer([](TlsConnection& c) {
        c.read_request();
        c.write(http_reply(200, R"({"sauvegarde":""})"));
    });
    point_at(peer.base());
    // Without the extra CA file the chain is unknown, and that must not be read as a refused
    // token.
    HttpAgentOptions options;  // system store only: the test CA is unknown
    options.request_timeout = 2s;
    EXPECT_TRUE(failed_but_not_refused(fetch_cloud_save(HttpAgent(options), "t")));
}

// The worker uploads only the newest text: three texts sent during one slow upload lead to
// exactly one more upload, of the third.
TEST(CloudSyncWorker, CoalescesTextsSentDuringASlowUpload) {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> bodies;
    bool release_first = false;
    // The handler holds the first upload until release_first is set, so the three next texts
    // arrive while the worker is busy.
    TlsPeer peer([&](TlsConnection& c) {
        std::string request = c.read_request();
        std::unique_lock lock(mutex);
        bodies.push_back(request.substr(request.find("\r\n\r\n") + 4));
        changed.notify_all();
        // The wait sits under the same lock as the list, so the predicate and the push cannot
        // race.
        if (bodies.size() == 1) changed.wait(lock, [&] { return release_first; });
        lock.unlock();
        c.write(http_reply(200, ""));
    });
    point_at(peer.base());
    // The third argument is the starting online flag; value() requires the worker to start.
    CloudSync sync = start_cloud_sync(test_agent(5s), "tok", false).value();
    EXPECT_FALSE(online_flag(sync));

    auto wait_for = [&](std::size_t count) {
        std::unique_lock lock(mutex);
        // It returns false after 5 s, so the ASSERT fails instead of hanging.
        return changed.wait_for(lock, 5s, [&] { return bodies.size() >= count; });
    };
    send_save(sync, "temps 0\n");
    ASSERT_TRUE(wait_for(1));
    send_save(sync, "temps 1\n");
    send_save(sync, "temps 2\n");
    // Only "temps 3" is expected in the next upload; "temps 1" and "temps 2" are replaced before
    // they go out.
    send_save(sync, "temps 3\n");
    {
        std::lock_guard lock(mutex);
        release_first = true;
    }
    changed.notify_all();
    ASSERT_TRUE(wait_for(2));
    // A later text shows that nothing else was uploaded in between.
    send_save(sync, "temps 4\n");
    ASSERT_TRUE(wait_for(3));
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[0], R"({"sauvegarde":"temps 0\n","maj":0.0})");
    // maj follows the number on the "temps" line of the text that was sent.
    EXPECT_EQ(bodies[1], R"({"sauvegarde":"temps 3\n","maj":3.0})");
    EXPECT_EQ(bodies[2], R"({"sauvegarde":"temps 4\n","maj":4.0})");
}

TEST(CloudSyncWorker, FlagFollowsTheLatestUploadAndFailuresDoNotStopIt) {
    // The status is atomic because the peer thread reads it while the test writes it.
    std::atomic<int> status{500};
    TlsPeer peer([&](TlsConnection& c) {
        c.read_request();
        c.write(http_reply(status.load(), ""));
    });
    point_at(peer.base());
    // Starts online; the first 500 reply must turn the flag off, and a later 200 must turn it back
    // on.
    CloudSync sync = start_cloud_sync(test_agent(), "tok", true).value();
    EXPECT_TRUE(online_flag(sync));
    auto eventually = [&](bool expected) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // Polls every 5 ms for up to 5 s, because the flag is set by the worker thread.
        while (online_flag(sync) != expected && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
        }
        return online_flag(sync) == expected;
    };
    send_save(sync, "a");
    EXPECT_TRUE(eventually(false));
    status = 200;
    send_save(sync, "b");
    EXPECT_TRUE(eventually(true));
}

}  // namespace
}  // namespace ferrowyn
