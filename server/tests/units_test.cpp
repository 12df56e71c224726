// The server's pure parts: pseudo rules and keys, throttle, worker pool, token digests, the
// support command's reading and stamping of save texts.

#include "auth.hpp"
#include "pseudo.hpp"
#include "support.hpp"
#include "worker_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ferrowyn::server {
namespace {

TEST(SupportSaveText, StampAndSummaryTable) {
    struct Case {
        std::string text;
        std::string stamped;
    };
    const Case cases[] = {
        {"temps 12.5\npieces 3\n", "temps 99\npieces 3\n"},
        {"pieces 3\ntemps x\n\ttemps 7", "temps 99\npieces 3\n"}, // every line the game could read
        {"pieces 3", "temps 99\npieces 3"},
        {"", "temps 99\n"},
        {"tempsx 4\nTemps 5", "temps 99\ntempsx 4\nTemps 5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(with_save_time(c.text, 99), c.stamped) << c.text;
    }
    const auto summary = summarize_save("pieces 1\npieces\t2.5\nbanque 1e3 po\natelier 4 9\natelier 5 3\natelier 1 0\nPieces 8\n");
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
        {"éé", length},                   // 2 characters, 4 bytes
        {std::string(24, 'a'), std::nullopt},
        {std::string(25, 'a'), length},
        {"日本語日本語日本語日本語日本語日本語日本語日本語", std::nullopt}, // 24 characters, 72 bytes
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
    EXPECT_EQ(pseudo_key("ΟΔΟΣ"), "οδος"); // final sigma, as the client's save file name
    EXPECT_EQ(pseudo_key("İx"), "i̇x");     // full mapping: dotted capital I grows to two code points
    EXPECT_EQ(pseudo_key("bad\xff"), std::nullopt);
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
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
    EXPECT_EQ(token_digest(a).size(), 64u);
    EXPECT_EQ(token_digest(a), token_digest(a));
    EXPECT_NE(token_digest(a), token_digest(b));
}

TEST(LoginThrottle, BurstThenExponentialDelayPerPseudoAndAddress) {
    LoginThrottle throttle;
    double now = 1000;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(throttle.wait_seconds("bob", "10.0.0.1", now), 0);
        throttle.record_failure("bob", "10.0.0.1", now);
    }
    throttle.record_failure("bob", "10.0.0.1", now); // fifth failure: 2 s
    EXPECT_EQ(throttle.wait_seconds("bob", "10.0.0.2", now), 2);  // the pseudo is throttled from anywhere
    EXPECT_EQ(throttle.wait_seconds("alice", "10.0.0.1", now), 0); // the address is still under its burst
    now += 2;
    EXPECT_EQ(throttle.wait_seconds("bob", "10.0.0.1", now), 0);
    throttle.record_failure("bob", "10.0.0.1", now);
    EXPECT_EQ(throttle.wait_seconds("bob", "10.0.0.1", now + 0.5), 4); // 4 s, rounded up
    throttle.record_failure("bob", "10.0.0.1", now + 4);
    EXPECT_EQ(throttle.wait_seconds("bob", "10.0.0.1", now + 4), 8);
    throttle.record_success("bob", "10.0.0.1");
    EXPECT_EQ(throttle.wait_seconds("bob", "10.0.0.1", now + 4), 0);
}

TEST(LoginThrottle, ManyPseudosFromOneAddressAreThrottledByAddress) {
    LoginThrottle throttle;
    for (int i = 0; i < 30; ++i) {
        throttle.record_failure("user" + std::to_string(i), "10.0.0.9", 50);
    }
    EXPECT_GT(throttle.wait_seconds("fresh", "10.0.0.9", 50), 0);
    EXPECT_EQ(throttle.wait_seconds("fresh", "10.0.0.8", 50), 0);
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
        {
            std::lock_guard lock(mutex);
            release = true;
        }
        changed.notify_all();
        pool.stop();
        EXPECT_FALSE(pool.try_post([&] { ++done; }));
    }
    EXPECT_EQ(done.load(), 3);
}

} // namespace
} // namespace ferrowyn::server
