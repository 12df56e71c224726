// The server's pure parts: pseudo rules and keys, throttle, client address, log escaping,
// worker pool, token digests, the support command's reading and stamping of save texts.

#include "auth.hpp"
#include "client_address.hpp"
#include "connections.hpp"
#include "log_escape.hpp"
#include "pseudo.hpp"
#include "releases.hpp"
#include "support.hpp"
#include "throttle.hpp"
#include "worker_pool.hpp"

#include "pseudo_lower_case_cases.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ferrowyn::server {
namespace {

TEST(SupportSaveText, StampAndSummaryTable) {
    struct Case {
        std::string text;
        std::string stamped;
    };
    const Case cases[] = {
        {"temps 12.5\npieces 3\n", "temps 99\npieces 3\n"},
        {"pieces 3\ntemps x\n\ttemps 7", "temps 99\npieces 3\n"},  // every line the game could read
        {"pieces 3", "temps 99\npieces 3"},
        {"", "temps 99\n"},
        {"tempsx 4\nTemps 5", "temps 99\ntempsx 4\nTemps 5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_save_time(c.text, 99), c.stamped) << c.text;
    }
    const auto summary =
        summarize_save("pieces 1\npieces\t2.5\nbanque 1e3 po\natelier 4 9\natelier 5 3\natelier 1 0\nPieces 8\n");
    EXPECT_EQ(summary.wallet, 2.5);
    EXPECT_EQ(summary.bank, 1000);
    EXPECT_EQ(summary.levels, (std::array<std::uint32_t, 5>{1, 1, 1, 1, 9}));
}

TEST(Pseudo, RulesTable) {
    const std::string length = "Le pseudo doit faire de 3 à 24 caractères.";
    const std::string chars = "Le pseudo ne peut contenir que des lettres, des chiffres et les signes - _ .";
    struct Case {
        std::string pseudo;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"abc", std::nullopt},
        {"Élodie_42", std::nullopt},
        {"Ωмега.日本-x", std::nullopt},
        {"...", std::nullopt},
        {"ab", length},
        {"éé", length},  // 2 characters, 4 bytes
        {std::string(24, 'a'), std::nullopt},
        {std::string(25, 'a'), length},
        {"日本語日本語日本語日本語日本語日本語日本語日本語", std::nullopt},  // 24 characters, 72 bytes
        {"a b", chars},
        {"a/b", chars},
        {"a'--", chars},
        {"tab\tx", chars},
        {"bad\xff", chars},
        {"émoji😀", chars},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pseudo_problem(c.pseudo), c.problem) << c.pseudo;
    }
}

TEST(Pseudo, KeyIsFullLowerCaseOfTheRootLocale) {
    EXPECT_EQ(pseudo_key("ÉLODIE"), "élodie");
    EXPECT_EQ(pseudo_key("ΟΔΟΣ"), "οδος");  // final sigma, as the client's save file name
    EXPECT_EQ(pseudo_key("İx"), "i̇x");      // full mapping: dotted capital I grows to two code points
    EXPECT_EQ(pseudo_key("bad\xff"), std::nullopt);
}

TEST(Pseudo, KeyIsTheClientsLowerCase) {
    for (const auto& c : testing_cases::PSEUDO_LOWER_CASES) {
        EXPECT_EQ(pseudo_key(c.pseudo), std::string(c.lower)) << c.pseudo;
    }
}

TEST(Password, LengthInBytes) {
    EXPECT_TRUE(password_problem("1234567").has_value());
    EXPECT_FALSE(password_problem("12345678").has_value());
    EXPECT_FALSE(password_problem(std::string(1024, 'x')).has_value());
    EXPECT_TRUE(password_problem(std::string(1025, 'x')).has_value());
}

TEST(Passwords, HashVerifyAndRehash) {
    ASSERT_TRUE(init_crypto());
    const auto hash = hash_password("motdepasse", HashCost::cheapest());
    ASSERT_TRUE(hash);
    EXPECT_TRUE(hash->starts_with("$argon2id$"));
    EXPECT_TRUE(verify_password(*hash, "motdepasse"));
    EXPECT_FALSE(verify_password(*hash, "motdepassE"));
    EXPECT_FALSE(verify_password("garbage", "motdepasse"));
    EXPECT_FALSE(needs_rehash(*hash, HashCost::cheapest()));
    EXPECT_TRUE(needs_rehash(*hash, HashCost::interactive()));
}

TEST(Tokens, RandomBase64UrlAndDigest) {
    ASSERT_TRUE(init_crypto());
    const auto a = new_token();
    const auto b = new_token();
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_EQ(token_digest(a).size(), 64u);
    EXPECT_EQ(token_digest(a), token_digest(a));
    EXPECT_NE(token_digest(a), token_digest(b));
}

// A guesser's own pair is throttled after a small burst; the address after a larger one over
// every pseudo; another address (the owner) is not held back at all.
TEST(Throttle, PairBurstThenExponentialDelayWithoutLockingTheOwnerOut) {
    MemoryThrottle throttle;
    double now = 1000;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(throttle.login_wait("bob", "10.0.0.1", now));
        throttle.login_failed("bob", "10.0.0.1", now);
    }
    throttle.login_failed("bob", "10.0.0.1", now);  // fifth failure: 2 s
    EXPECT_EQ(throttle.login_wait("bob", "10.0.0.1", now).seconds, 2);
    EXPECT_EQ(throttle.login_wait("bob", "10.0.0.1", now).scope, ThrottleScope::login);
    EXPECT_FALSE(throttle.login_wait("bob", "10.0.0.2", now));    // the owner elsewhere
    EXPECT_FALSE(throttle.login_wait("alice", "10.0.0.1", now));  // the address is under its burst
    now += 2;
    throttle.login_failed("bob", "10.0.0.1", now);
    EXPECT_EQ(throttle.login_wait("bob", "10.0.0.1", now + 0.5).seconds, 4);  // 4 s, rounded up
    throttle.login_failed("bob", "10.0.0.1", now + 4);
    EXPECT_EQ(throttle.login_wait("bob", "10.0.0.1", now + 4).seconds, 8);
    throttle.login_succeeded("bob", "10.0.0.1", now + 4);
    EXPECT_FALSE(throttle.login_wait("bob", "10.0.0.1", now + 4));
}

TEST(Throttle, SuccessOnOwnAccountDoesNotResetTheAddressCount) {
    MemoryThrottle throttle;
    int guesses = 0;
    for (int round = 0; round < 20 && !throttle.login_wait("victim" + std::to_string(round), "10.0.0.9", 50); ++round) {
        for (int i = 0; i < 4; ++i) {
            throttle.login_failed("victim" + std::to_string(round), "10.0.0.9", 50);
            ++guesses;
        }
        throttle.login_succeeded("mine", "10.0.0.9", 50);
    }
    EXPECT_EQ(guesses, 32);  // the 30th failure of the address blocks it
    EXPECT_TRUE(throttle.login_wait("fresh", "10.0.0.9", 50));
    EXPECT_FALSE(throttle.login_wait("fresh", "10.0.0.8", 50));
}

// Guesses from many addresses shrink each address's free guesses on that pseudo; an address
// that has not failed still gets its attempt.
TEST(Throttle, PseudoAttackedFromManyAddressesSlowsEachAddressOnly) {
    ThrottleLimits limits;
    MemoryThrottle throttle(limits);
    for (int i = 0; i < limits.attacked_after_addresses; ++i) {
        throttle.login_failed("star", "10.1.0." + std::to_string(i), 10);
    }
    EXPECT_FALSE(throttle.login_wait("star", "10.1.0.0", 10));  // counted before the attack was seen
    throttle.login_failed("star", "10.2.0.1", 10);
    EXPECT_EQ(throttle.login_wait("star", "10.2.0.1", 10).seconds, 2);  // one free guess, not five
    EXPECT_FALSE(throttle.login_wait("star", "192.168.1.5", 10));       // the owner
    EXPECT_FALSE(throttle.login_wait("other", "10.2.0.1", 10));
}

TEST(Throttle, RegistrationsPerAddressAndInTotal) {
    ThrottleLimits limits;
    limits.registrations_per_address_hour = 3;
    limits.registrations_per_minute = 5;
    MemoryThrottle throttle(limits);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(throttle.take_registration("10.0.0.1", 100));
    }
    const auto refused = throttle.take_registration("10.0.0.1", 100);
    EXPECT_EQ(refused.scope, ThrottleScope::registration_address);
    EXPECT_EQ(refused.seconds, 1200);  // one per 20 minutes comes back
    EXPECT_FALSE(throttle.take_registration("10.0.0.2", 100));
    EXPECT_FALSE(throttle.take_registration("10.0.0.3", 100));
    const auto full = throttle.take_registration("10.0.0.4", 100);
    EXPECT_EQ(full.scope, ThrottleScope::registration_total);
    EXPECT_EQ(full.seconds, 12);
    EXPECT_FALSE(throttle.take_registration("10.0.0.4", 112));
    EXPECT_TRUE(throttle.take_registration("10.0.0.1", 112));  // refusals took nothing
    EXPECT_FALSE(throttle.take_registration("10.0.0.1", 100 + 1300));
}

TEST(Throttle, MemoryStaysUnderItsBound) {
    ThrottleLimits limits;
    limits.memory_bytes = 1 << 20;
    MemoryThrottle throttle(limits);
    for (int i = 0; i < 50000; ++i) {
        throttle.login_failed("pseudo" + std::to_string(i), "10.0." + std::to_string(i % 250) + ".1", i * 0.01);
    }
    EXPECT_LE(throttle.bytes_used(), limits.memory_bytes + 1024);
    // Counts made after the pruning still hold.
    for (int i = 0; i < 5; ++i) {
        throttle.login_failed("late", "10.9.9.9", 500);
    }
    EXPECT_TRUE(throttle.login_wait("late", "10.9.9.9", 500));
}

TEST(ClientAddress, ForwardedForIsReadOnlyFromTrustedProxies) {
    TrustedProxies proxies;
    ASSERT_TRUE(proxies.add("127.0.0.1"));
    ASSERT_TRUE(proxies.add("10.8.0.0/16"));
    ASSERT_TRUE(proxies.add("fd00::/8"));
    for (const char* bad : {"", "nginx", "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/x", "::1/129"}) {
        EXPECT_FALSE(TrustedProxies().add(bad)) << bad;
    }
    struct Case {
        std::string peer;
        std::string forwarded;
        std::string client;
    };
    const Case cases[] = {
        {"198.51.100.7", "203.0.113.9", "198.51.100.7"},  // not a proxy: its header is ignored
        {"127.0.0.1", "", "127.0.0.1"},                   // a proxy without header
        {"127.0.0.1", "203.0.113.9", "203.0.113.9"},
        {"127.0.0.1", "6.6.6.6, 203.0.113.9", "203.0.113.9"},   // the client's own header is not believed
        {"127.0.0.1", "203.0.113.9, 10.8.3.4", "203.0.113.9"},  // through two proxies
        {"::ffff:127.0.0.1", " 2001:db8::1 ", "2001:db8::1"},
        {"fd12::5", "::ffff:203.0.113.9", "203.0.113.9"},
        {"127.0.0.1", "6.6.6.6, nonsense", "127.0.0.1"},  // a garbled hop stops at the proxy
        {"127.0.0.1", "10.8.0.1, 10.8.0.2", "10.8.0.1"},  // every hop a proxy: the first
    };
    for (const auto& c : cases) {
        EXPECT_EQ(proxies.client_of(c.peer, c.forwarded), c.client) << c.peer << " / " << c.forwarded;
    }
}

TEST(AccessLog, OutsideTextIsEscapedIntoOnePrintableLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"/api/connexion", "/api/connexion"},
        {"/t\xc3\xa9l\xc3\xa9", "/t\xc3\xa9l\xc3\xa9"},  // letters stay
        {"/a b\"c\\d", "/a\\x20b\\x22c\\x5cd"},
        {"/\n\r\x1b[2J\x7f", "/\\x0a\\x0d\\x1b[2J\\x7f"},
        {"/\x9b"
         "31m",
         "/\\x9b31m"},              // a lone C1 byte is not UTF-8
        {"/\xc2\x9b", "/\\u009b"},  // C1 control, encoded
        {"/\xe2\x80\xae"
         "gpj.exe",
         "/\\u202egpj.exe"},                                      // right-to-left override
        {"/\xe2\x81\xa6x", "/\\u2066x"},                          // isolate
        {"/\xc0\xaf\xed\xa0\x80", "/\\xc0\\xaf\\xed\\xa0\\x80"},  // overlong, surrogate
        {"/\xe2\x80", "/\\xe2\\x80"},                             // cut short
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(loggable(in), out);
    }
    EXPECT_EQ(loggable(std::string(500, 'a')).size(), 200u);
}

struct FakeConnection : Connections::Stoppable {
    void stop() override { ++stops; }
    int stops = 0;
};

// Who gives way when a cap is reached: the longest idle of the same address, then of all; a
// busy connection never; a new one is refused only when nobody can give way.
TEST(Connections, CapsMakeTheLongestIdleGiveWay) {
    Connections registry(Connections::Limits{4, 2});
    std::vector<std::shared_ptr<FakeConnection>> c;
    const auto add = [&](const std::string& address, bool capped = true) {
        c.push_back(std::make_shared<FakeConnection>());
        return registry.add(c.back().get(), c.back(), address, capped);
    };
    ASSERT_TRUE(add("a"));                 // c0
    ASSERT_TRUE(add("a"));                 // c1
    registry.set_idle(c[1].get(), false);  // c1 answers a request
    ASSERT_TRUE(add("a"));                 // c2: the address is full, c0 gives way
    EXPECT_EQ(c[0]->stops, 1);
    registry.set_idle(c[2].get(), false);
    EXPECT_FALSE(add("a"));        // c3: a's two are busy
    ASSERT_TRUE(add("b"));         // c4
    ASSERT_TRUE(add("p", false));  // c5, a proxy: total only
    ASSERT_TRUE(add("p", false));  // c6: the server is full, c4 (idle longest) gives way
    EXPECT_EQ(c[4]->stops, 1);
    registry.set_idle(c[1].get(), true);
    ASSERT_TRUE(add("c"));  // c7: c5 is the longest idle now
    EXPECT_EQ(c[5]->stops, 1);
    EXPECT_EQ(c[1]->stops + c[2]->stops + c[3]->stops + c[6]->stops + c[7]->stops, 0);
    // Removing one that gave way frees nothing more; removing a counted one frees its place.
    registry.remove(c[0].get());
    registry.remove(c[7].get());
    ASSERT_TRUE(add("d"));
    EXPECT_EQ(c[1]->stops + c[6]->stops, 0);
    EXPECT_TRUE(registry.stop_oldest_idle());  // c6 has waited since it came, c1 since later
    EXPECT_EQ(c[6]->stops, 1);
}

TEST(Releases, VersionFileMustHoldAVersionNumber) {
    for (const char* good : {"0.1.3\n", " 1.2 ", "+1.02.0", "4294967295", "0.1.3\r\n"}) {
        EXPECT_EQ(version_problem(good), std::nullopt) << good;
    }
    for (const char* bad : {"", " \n", "v0.2.0", "1..2", "1.2.", "4294967296", "1.2 beta", "+", "0.1.3\n0.1.4"}) {
        EXPECT_NE(version_problem(bad), std::nullopt) << bad;
    }
}

TEST(Releases, FolderProblems) {
    const auto folder = std::filesystem::temp_directory_path() / ("ferrowyn-releases-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    const auto problems = [&] {
        const auto found = releases_problems(folder);
        return found.empty() ? std::string() : found.front();
    };
    EXPECT_THAT(problems(), ::testing::HasSubstr("does not exist"));
    std::ofstream(folder) << "x";
    EXPECT_THAT(problems(), ::testing::HasSubstr("is not a folder"));
    std::filesystem::remove(folder);
    std::filesystem::create_directories(folder);
    EXPECT_THAT(problems(), ::testing::HasSubstr("no version.txt"));
    std::ofstream(folder / "version.txt") << "0.1.x\n";
    EXPECT_THAT(problems(), ::testing::HasSubstr("is malformed"));
    std::ofstream(folder / "version.txt") << "0.1.3\n";
    EXPECT_EQ(problems(), "");
    std::filesystem::remove_all(folder);
}

TEST(WorkerPool, RefusesPastItsQueueAndRunsWhatItTook) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool started = false;
    std::atomic<int> done{0};
    {
        WorkerPool pool(1, 2);
        ASSERT_TRUE(pool.try_post([&] {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
            ++done;
        }));
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return started; });
        }
        EXPECT_TRUE(pool.try_post([&] { ++done; }));
        EXPECT_TRUE(pool.try_post([&] { ++done; }));
        EXPECT_FALSE(pool.try_post([&] { ++done; }));
        // What the metrics show: the two waiting, the one refused.
        EXPECT_EQ(pool.queued(), 2u);
        EXPECT_EQ(pool.refused(), 1u);
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        pool.stop();
        EXPECT_FALSE(pool.try_post([&] { ++done; }));
        EXPECT_EQ(pool.queued(), 0u);
    }
    EXPECT_EQ(done.load(), 3);
}

TEST(WorkerPool, FirstLaneIsServedFirstAndEachLaneHasItsLimit) {
    std::mutex mutex;
    std::condition_variable changed;
    bool release = false;
    bool started = false;
    std::vector<std::string> order;
    {
        WorkerPool pool(1, {2, 3});
        ASSERT_TRUE(pool.try_post([&] {
            std::unique_lock lock(mutex);
            started = true;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        }));
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return started; });
        }
        for (int i = 0; i < 3; ++i) {
            EXPECT_TRUE(pool.try_post([&, i] { order.push_back("inscription" + std::to_string(i)); }, 1));
        }
        EXPECT_FALSE(pool.try_post([] {}, 1));
        EXPECT_FALSE(pool.try_post([] {}, 2));
        EXPECT_TRUE(pool.try_post([&] { order.push_back("connexion"); }, 0));
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
    }
    EXPECT_EQ(order, (std::vector<std::string>{"connexion", "inscription0", "inscription1", "inscription2"}));
}

}  // namespace
}  // namespace ferrowyn::server
