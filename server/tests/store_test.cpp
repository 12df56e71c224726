// The stores under concurrent uploads: every upload answered is stored, whatever the batching,
// and a write that fails takes no other write down with it. Run against both stores.

#include "store.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace ferrowyn::server {
namespace {

constexpr std::int64_t NOW = 1'700'000'000;
constexpr std::int64_t MAX_IDLE = 90LL * 24 * 3600;

std::string random_suffix() {
    std::random_device device;
    return std::to_string(device()) + std::to_string(device());
}

// Counts the answers of queued uploads and waits for all of them.
class Answers {
public:
    UploadDone expect(std::int64_t account) {
        return [this, account](std::optional<std::int64_t> got, std::exception_ptr error) {
            std::lock_guard lock(mutex_);
            if (error || got != account) {
                ++wrong_;
            }
            ++count_;
            changed_.notify_all();
        };
    }
    // The number of wrong answers once `total` answers came.
    int wait_for(int total) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= total; });
        return wrong_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    int wrong_ = 0;
};

class StoreTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        std::string url;
        if (GetParam() == "postgresql") {
            const char* url_file = std::getenv("FERROWYN_TEST_PG_URL_FILE");
            if (!url_file) {
                GTEST_SKIP() << "FERROWYN_TEST_PG_URL_FILE not set (ctest starts a PostgreSQL cluster)";
            }
            std::ifstream in(url_file);
            ASSERT_TRUE(std::getline(in, url)) << "no PostgreSQL URL in " << url_file;
        } else {
            folder_ = std::filesystem::temp_directory_path() / ("ferrowyn-store-test-" + random_suffix());
            url = "sqlite:" + (folder_ / "ferrowyn.db").string();
        }
        url_ = url;
        store_ = open_store(url, 8);
    }
    void TearDown() override {
        store_.reset();
        if (!folder_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    // A new account with one open session; returns its id and the session's digest.
    std::pair<std::int64_t, std::string> account_with_session() {
        const auto pseudo = "store" + random_suffix();
        const auto id = store_->create_account(pseudo, pseudo, "hash", NOW);
        EXPECT_TRUE(id.has_value());
        const auto digest = "digest-" + pseudo;
        store_->open_session(*id, digest, NOW, MAX_IDLE);
        return {*id, digest};
    }

    std::filesystem::path folder_;
    std::string url_;
    std::unique_ptr<Store> store_;
};

TEST_P(StoreTest, ConcurrentUploadsAreAllKeptAndTheNewestIsCurrent) {
    constexpr int ACCOUNTS = 6;
    constexpr int THREADS = 4;
    // Exactly a full history per account, so every upload must be found in it.
    constexpr int PER_THREAD_AND_ACCOUNT = SAVE_HISTORY / THREADS;
    std::vector<std::pair<std::int64_t, std::string>> accounts;
    for (int i = 0; i < ACCOUNTS; ++i) {
        accounts.push_back(account_with_session());
    }
    // Distinct `maj` values sent in shuffled order: arrival order is not `maj` order.
    std::vector<int> majs(ACCOUNTS * THREADS * PER_THREAD_AND_ACCOUNT);
    for (std::size_t i = 0; i < majs.size(); ++i) {
        majs[i] = static_cast<int>(i);
    }
    std::shuffle(majs.begin(), majs.end(), std::mt19937(7));

    Answers answers;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < PER_THREAD_AND_ACCOUNT; ++n) {
                for (int a = 0; a < ACCOUNTS; ++a) {
                    const int maj = majs[static_cast<std::size_t>((t * PER_THREAD_AND_ACCOUNT + n) * ACCOUNTS + a)];
                    SaveUpload upload{accounts[a].second, "temps " + std::to_string(maj), static_cast<double>(maj), NOW,
                                      MAX_IDLE};
                    EXPECT_TRUE(store_->upload_save(std::move(upload), answers.expect(accounts[a].first)));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answers.wait_for(static_cast<int>(majs.size())), 0);

    for (const auto& [id, digest] : accounts) {
        const auto history = store_->save_history(id);
        ASSERT_EQ(history.size(), static_cast<std::size_t>(SAVE_HISTORY));
        double newest = -1;
        for (const auto& saved : history) {
            EXPECT_EQ(saved.text, "temps " + std::to_string(static_cast<int>(saved.maj)));
            newest = std::max(newest, saved.maj);
        }
        EXPECT_EQ(store_->current_save(id), "temps " + std::to_string(static_cast<int>(newest)));
    }
}

// Two stores on one database stand for two server instances: 40 uploads at once to one
// account through both, and direct writes beside them, still leave exactly the bound.
TEST_P(StoreTest, ParallelUploadsToOneAccountKeepTheHistoryBound) {
    const auto [id, digest] = account_with_session();
    auto second = open_store(url_, 8);
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 5;
    Answers answers;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t, id = id, digest = digest] {
            Store& store = t % 2 == 0 ? *store_ : *second;
            ++ready;
            while (ready < THREADS) {
                std::this_thread::yield();
            }
            for (int n = 0; n < PER_THREAD; ++n) {
                const int maj = t * PER_THREAD + n;
                if (t == THREADS - 1) {
                    store.store_save(id, "direct " + std::to_string(maj), maj, NOW);
                    continue;
                }
                EXPECT_TRUE(store.upload_save({digest, "temps " + std::to_string(maj), static_cast<double>(maj), NOW,
                                               MAX_IDLE},
                                              answers.expect(id)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answers.wait_for((THREADS - 1) * PER_THREAD), 0);
    second.reset();
    EXPECT_EQ(store_->save_history(id).size(), static_cast<std::size_t>(SAVE_HISTORY));
}

TEST_P(StoreTest, UnknownOrExpiredSessionStoresNothing) {
    const auto [id, digest] = account_with_session();
    Answers answers;
    int unknown_answers = 0;
    std::mutex mutex;
    std::condition_variable changed;
    const auto refused = [&](std::optional<std::int64_t> account, std::exception_ptr error) {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(account.has_value());
        EXPECT_FALSE(error);
        ++unknown_answers;
        changed.notify_all();
    };
    EXPECT_TRUE(store_->upload_save({"inconnu", "x", 1.0, NOW, MAX_IDLE}, refused));
    EXPECT_TRUE(store_->upload_save({digest, "trop tard", 1.0, NOW + MAX_IDLE + 1, MAX_IDLE}, refused));
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return unknown_answers == 2; });
    }
    EXPECT_TRUE(store_->save_history(id).empty());
    EXPECT_EQ(store_->current_save(id), "");
}

TEST_P(StoreTest, FailingWriteTakesNoOtherWriteDown) {
    const auto [id, digest] = account_with_session();
    constexpr int UPLOADS = 15;
    Answers answers;
    std::thread uploader([&, id = id, digest = digest] {
        for (int i = 0; i < UPLOADS; ++i) {
            EXPECT_TRUE(store_->upload_save({digest, "n" + std::to_string(i), static_cast<double>(i), NOW, MAX_IDLE},
                                            answers.expect(id)));
        }
    });
    // No such account: the foreign key refuses it, whichever batch it shares.
    for (int i = 0; i < 5; ++i) {
        EXPECT_THROW(store_->store_save(id + 1'000'000, "orpheline", 1.0, NOW), StoreError);
    }
    uploader.join();
    EXPECT_EQ(answers.wait_for(UPLOADS), 0);
    EXPECT_EQ(store_->save_history(id).size(), static_cast<std::size_t>(UPLOADS));
    EXPECT_EQ(store_->current_save(id), "n" + std::to_string(UPLOADS - 1));
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

} // namespace
} // namespace ferrowyn::server
