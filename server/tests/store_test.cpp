// The stores under concurrent uploads: every upload answered is stored, whatever the batching,
// and a write that fails takes no other write down with it. Run against both stores.

#include "store.hpp"
#include "support.hpp"

#include <CLI/CLI.hpp>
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
#include <set>
#include <sstream>
#include <thread>

namespace ferrowyn::server {
namespace {

// A fixed Unix time in seconds, so results do not depend on the real clock.
constexpr std::int64_t NOW = 1'700'000'000;
// 90 days in seconds (7,776,000), used as each session's idle limit.
constexpr std::int64_t MAX_IDLE = 90LL * 24 * 3600;

// Two random_device draws written as decimal make name and folder collisions between concurrent
// runs unlikely.
std::string random_suffix() {
    std::random_device device;
    return std::to_string(device()) + std::to_string(device());
}

// Counts the answers of queued uploads and waits for all of them.
class Answers {
  public:
    // Returns the completion callback for one upload. Every call counts as an answer, and it also
    // counts as wrong when it carries an error or an account other than `account`, including an
    // empty optional.
    UploadDone expect(std::int64_t account) {
        return [this, account](std::optional<std::int64_t> got, std::exception_ptr error) {
            // Callbacks may run on any thread, so both counters change under the mutex.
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
        // There is no timeout, so a missing answer hangs the test rather than failing it; wrong_
        // is read as soon as count_ reaches total.
        changed_.wait(lock, [&] { return count_ >= total; });
        return wrong_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int count_ = 0;
    int wrong_ = 0;
};

// Parameterised by store name. "postgresql" reads its URL from the file named by the environment
// variable and skips when that variable is unset; any other value gets a private SQLite file in a
// new temp folder.
class StoreTest : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        std::string url;
        if (GetParam() == "postgresql") {
            const char* url_file = std::getenv("FERROWYN_TEST_PG_URL_FILE");
            if (!url_file) {
                // GTEST_SKIP returns from SetUp, and the test body is then not run.
                GTEST_SKIP() << "FERROWYN_TEST_PG_URL_FILE not set (ctest starts a PostgreSQL cluster)";
            }
            std::ifstream in(url_file);
            ASSERT_TRUE(std::getline(in, url)) << "no PostgreSQL URL in " << url_file;
        } else {
            // A random folder per test keeps parallel runs from sharing one SQLite file.
            folder_ = std::filesystem::temp_directory_path() / ("ferrowyn-store-test-" + random_suffix());
            url = "sqlite:" + (folder_ / "ferrowyn.db").string();
        }
        // Kept so tests can open a second store on, or run the support command against, the same
        // database.
        url_ = url;
        store_ = open_store(url, 8);
    }
    void TearDown() override {
        // The store is closed before its folder is removed.
        store_.reset();
        if (!folder_.empty()) {
            // The error_code overload keeps a failed cleanup from throwing out of TearDown.
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    // A new account with one open session; returns its id and the session's digest.
    std::pair<std::int64_t, std::string> account_with_session() {
        const auto pseudo = "store" + random_suffix();
        const auto id = store_->create_account(pseudo, pseudo, "hash", NOW);
        EXPECT_TRUE(id.has_value());
        // The digest embeds the pseudo, which lets the support test rebuild the pseudo from it.
        const auto digest = "digest-" + pseudo;
        // The session starts at NOW, so uploads stamped NOW fall inside its idle limit.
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
    // Every account gets THREADS × PER_THREAD_AND_ACCOUNT uploads; with a SAVE_HISTORY of 20, each
    // thread sends 5 per account and 120 uploads go in total.
    std::vector<std::pair<std::int64_t, std::string>> accounts;
    for (int i = 0; i < ACCOUNTS; ++i) {
        accounts.push_back(account_with_session());
    }
    // Distinct `maj` values sent in shuffled order: arrival order is not `maj` order.
    std::vector<int> majs(ACCOUNTS * THREADS * PER_THREAD_AND_ACCOUNT);
    for (std::size_t i = 0; i < majs.size(); ++i) {
        majs[i] = static_cast<int>(i);
    }
    // The fixed seed gives the same order on every run.
    std::shuffle(majs.begin(), majs.end(), std::mt19937(7));

    Answers answers;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < PER_THREAD_AND_ACCOUNT; ++n) {
                for (int a = 0; a < ACCOUNTS; ++a) {
                    // Each (t, n, a) maps to its own index, e.g. t=1, n=2, a=3 with 5 per thread
                    // gives (1·5+2)·6+3 = 45, so each maj value is sent exactly once.
                    const int maj = majs[static_cast<std::size_t>((t * PER_THREAD_AND_ACCOUNT + n) * ACCOUNTS + a)];
                    SaveUpload upload{accounts[a].second, "temps " + std::to_string(maj), static_cast<double>(maj), NOW,
                                      MAX_IDLE};
                    // upload_save is expected to accept the upload at once; its result arrives
                    // later through the callback.
                    EXPECT_TRUE(store_->upload_save(std::move(upload), answers.expect(accounts[a].first)));
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Joining only proves that every upload was handed over; the answers can still be pending, so
    // the test waits for all of them.
    EXPECT_EQ(answers.wait_for(static_cast<int>(majs.size())), 0);

    for (const auto& [id, digest] : accounts) {
        const auto history = store_->save_history(id);
        ASSERT_EQ(history.size(), static_cast<std::size_t>(SAVE_HISTORY));
        double newest = -1;
        for (const auto& saved : history) {
            // Each kept text must match its own maj, which shows no upload's text was mixed with
            // another's.
            EXPECT_EQ(saved.text, "temps " + std::to_string(static_cast<int>(saved.maj)));
            newest = std::max(newest, saved.maj);
        }
        // Current must be the highest maj in the history, not the last one to arrive, since
        // arrival order was shuffled.
        EXPECT_EQ(store_->current_save(id), "temps " + std::to_string(static_cast<int>(newest)));
    }
}

// Two stores on one database stand for two server instances: 40 uploads at once to one
// account through both, and direct writes beside them, still leave exactly the bound.
TEST_P(StoreTest, ParallelUploadsToOneAccountKeepTheHistoryBound) {
    const auto [id, digest] = account_with_session();
    // A second store on the same URL plays a second server instance.
    auto second = open_store(url_, 8);
    constexpr int THREADS = 8;
    constexpr int PER_THREAD = 5;
    Answers answers;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t, id = id, digest = digest] {
            // Even threads write through the first store and odd threads through the second.
            Store& store = t % 2 == 0 ? *store_ : *second;
            // A spin barrier: no thread writes until all eight have started, so the writes
            // overlap.
            ++ready;
            while (ready < THREADS) {
                std::this_thread::yield();
            }
            for (int n = 0; n < PER_THREAD; ++n) {
                const int maj = t * PER_THREAD + n;
                // The last thread (t = 7) makes its 5 writes directly, without callbacks, so only
                // 7 × 5 = 35 answers are expected out of 40 writes.
                if (t == THREADS - 1) {
                    store.store_save(id, "direct " + std::to_string(maj), maj, NOW);
                    continue;
                }
                EXPECT_TRUE(
                    store.upload_save({digest, "temps " + std::to_string(maj), static_cast<double>(maj), NOW, MAX_IDLE},
                                      answers.expect(id)));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(answers.wait_for((THREADS - 1) * PER_THREAD), 0);
    // The second store is closed before the history is counted.
    second.reset();
    EXPECT_EQ(store_->save_history(id).size(), static_cast<std::size_t>(SAVE_HISTORY));
}

TEST_P(StoreTest, UnknownOrExpiredSessionStoresNothing) {
    const auto [id, digest] = account_with_session();
    Answers answers;
    int unknown_answers = 0;
    std::mutex mutex;
    std::condition_variable changed;
    // An unknown or expired session is expected to answer with an empty account and no error;
    // Answers would count that as wrong, so a separate counter is used.
    const auto refused = [&](std::optional<std::int64_t> account, std::exception_ptr error) {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(account.has_value());
        EXPECT_FALSE(error);
        ++unknown_answers;
        changed.notify_all();
    };
    // No session was ever opened under this digest.
    EXPECT_TRUE(store_->upload_save({"inconnu", "x", 1.0, NOW, MAX_IDLE}, refused));
    // Stamped at NOW + MAX_IDLE + 1 = 1,707,776,001, one second past the session's idle limit
    // counted from NOW.
    EXPECT_TRUE(store_->upload_save({digest, "trop tard", 1.0, NOW + MAX_IDLE + 1, MAX_IDLE}, refused));
    {
        std::unique_lock lock(mutex);
        // The answers arrive asynchronously, so the test waits for both before checking.
        changed.wait(lock, [&] { return unknown_answers == 2; });
    }
    EXPECT_TRUE(store_->save_history(id).empty());
    // An account without any save reads back as an empty current save.
    EXPECT_EQ(store_->current_save(id), "");
}

TEST_P(StoreTest, FailingWriteTakesNoOtherWriteDown) {
    const auto [id, digest] = account_with_session();
    constexpr int UPLOADS = 15;
    Answers answers;
    // The uploader runs alongside the failing direct writes, so they can land in the same batch.
    std::thread uploader([&, id = id, digest = digest] {
        for (int i = 0; i < UPLOADS; ++i) {
            EXPECT_TRUE(store_->upload_save({digest, "n" + std::to_string(i), static_cast<double>(i), NOW, MAX_IDLE},
                                            answers.expect(id)));
        }
    });
    // No such account: the foreign key refuses it, whichever batch it shares.
    for (int i = 0; i < 5; ++i) {
        // id + 1,000,000 stands for an account that was not created; each such write is expected
        // to throw StoreError.
        EXPECT_THROW(store_->store_save(id + 1'000'000, "orpheline", 1.0, NOW), StoreError);
    }
    uploader.join();
    EXPECT_EQ(answers.wait_for(UPLOADS), 0);
    EXPECT_EQ(store_->save_history(id).size(), static_cast<std::size_t>(UPLOADS));
    // Upload i carries maj i, so the last one, "n14", must be current.
    EXPECT_EQ(store_->current_save(id), "n" + std::to_string(UPLOADS - 1));
}

// Forty days of play: one upload a day, then one every half hour for the last three days. What
// stays is what the rule says at the end, applied by a plain model of it.
TEST_P(StoreTest, HistoryKeepsRecentHourlyAndDailyCopies) {
    const auto [id, digest] = account_with_session();
    constexpr std::int64_t HOUR = 3600;
    constexpr std::int64_t DAY = 24 * HOUR;
    std::vector<std::int64_t> times;
    // 37 daily uploads, from day 40 down to day 4, each at 5 hours past NOW minus whole days.
    for (std::int64_t d = 40; d > 3; --d) {
        times.push_back(NOW - d * DAY + 5 * HOUR);
    }
    // Every 30 minutes from 3 days before NOW up to NOW inclusive, which makes 145 uploads; all
    // times increase.
    for (std::int64_t t = NOW - 3 * DAY; t <= NOW; t += HOUR / 2) {
        times.push_back(t);
    }
    // store_save takes received_at explicitly, so the past can be replayed in a single run.
    for (const auto t : times) {
        store_->store_save(id, "temps " + std::to_string(t), static_cast<double>(t), t);
    }

    // The model keeps the last SAVE_HISTORY uploads, plus the last upload of each clock hour
    // within HOURLY_HISTORY_SECONDS of NOW, plus the last of each day within
    // DAILY_HISTORY_SECONDS.
    std::set<std::int64_t> expected;
    for (std::size_t i = 0; i < times.size(); ++i) {
        const auto t = times[i];
        // Counting from the end, the final upload gives 1, so recent marks the last SAVE_HISTORY
        // entries.
        const bool recent = times.size() - i <= static_cast<std::size_t>(SAVE_HISTORY);
        // Buckets come from integer division of Unix time, so days are UTC days; the final upload
        // always closes its bucket. NOW is 800 s past an hour, so each hour holds two half-hourly
        // uploads, and only the later one counts here.
        const bool last_of_hour = i + 1 == times.size() || times[i + 1] / HOUR != t / HOUR;
        const bool last_of_day = i + 1 == times.size() || times[i + 1] / DAY != t / DAY;
        if (recent || (last_of_hour && t > NOW - HOURLY_HISTORY_SECONDS) ||
            (last_of_day && t > NOW - DAILY_HISTORY_SECONDS)) {
            expected.insert(t);
        }
    }
    std::set<std::int64_t> kept;
    for (const auto& saved : store_->save_history(id)) {
        kept.insert(saved.received_at);
        EXPECT_EQ(saved.text, "temps " + std::to_string(saved.received_at));
    }
    // Kept and expected are compared by received_at, as exact sets.
    EXPECT_EQ(kept, expected);
    // 20 recent, 48 - 10 more hours, 30 days less the 3 the hours already hold.
    EXPECT_GT(kept.size(), 80u);
    // These bounds check the count the model itself produces, independently of the store.
    EXPECT_LT(kept.size(), 100u);
}

TEST_P(StoreTest, SupportListsSavesAndMakesAnOldOneCurrent) {
    const auto [id, digest] = account_with_session();
    // The digest is "digest-store<suffix>", so cutting "digest-store" off and prefixing "store"
    // rebuilds the pseudo.
    const std::string pseudo = "store" + digest.substr(std::string("digest-store").size());
    const std::string good = "temps 1000\npieces 152.5\nbanque 300\natelier 0 4 5.2 1 0 0.25\natelier 3 7 0 0 0 0\n";
    // An hour before the later upload, whose maj of 4e9 outranks this one.
    store_->store_save(id, good, 1000, NOW - 3600);
    // A computer with its clock years ahead overwrote it with a new game.
    store_->store_save(id, "temps 4000000000\npieces 0\n", 4e9, NOW);
    const auto history = store_->save_history(id);
    ASSERT_EQ(history.size(), 2u);

    SupportCommand command;
    command.pseudo = pseudo;
    std::ostringstream out;
    std::ostringstream err;
    // Returns 0 on success; on failure, err's text is shown with the assertion.
    ASSERT_EQ(run_support_command(command, url_, NOW, out, err), 0) << err.str();
    const auto listing = out.str();
    EXPECT_NE(listing.find("152.50"), std::string::npos) << listing;
    EXPECT_NE(listing.find("300.00"), std::string::npos) << listing;
    EXPECT_NE(listing.find("4 1 1 7 1"), std::string::npos) << listing;
    EXPECT_NE(listing.find(std::to_string(good.size())), std::string::npos) << listing;
    // One current save: the newest line, the clock's.
    EXPECT_EQ(listing.find("(current)"), listing.size() - std::string("(current)\n").size()) << listing;

    // Restoring goes through the parsed "restore" command.
    CLI::App app;
    // The parsed arguments are written into command, which fills the pseudo and save id for the
    // restore.
    auto* support = add_support_command(app, command);
    // The restored text checked below shows that front() is the earlier, good save.
    const std::vector<std::string> args = {"support", "restore", pseudo, std::to_string(history.front().id)};
    std::vector<const char*> argv = {"ferrowyn-server"};
    for (const auto& arg : args) {
        argv.push_back(arg.c_str());
    }
    app.parse(static_cast<int>(argv.size()), argv.data());
    ASSERT_TRUE(support->parsed());
    out.str("");
    // Run at NOW + 60, the good text comes back with its "temps" line restamped to NOW + 60, i.e.
    // "temps 1700000060".
    ASSERT_EQ(run_support_command(command, url_, NOW + 60, out, err), 0) << err.str();
    const auto restored = store_->current_save(id);
    EXPECT_EQ(restored, with_save_time(good, static_cast<double>(NOW + 60)));
    EXPECT_EQ(restored.substr(0, restored.find('\n')), "temps " + std::to_string(NOW + 60));
    // A normal upload after the restore becomes current again: the clock's damage is undone.
    store_->store_save(id, "temps " + std::to_string(NOW + 90), NOW + 90, NOW + 90);
    EXPECT_EQ(store_->current_save(id), "temps " + std::to_string(NOW + 90));

    // One case uses a negative save id for the real pseudo, the other an unknown pseudo with a
    // real id; each is expected to exit with 1 and write a message to err.
    for (const auto& [who, save_id] :
         {std::pair{pseudo, std::int64_t{-5}}, std::pair{std::string("personne"), history.front().id}}) {
        command.pseudo = who;
        command.save_id = save_id;
        err.str("");
        EXPECT_EQ(run_support_command(command, url_, NOW, out, err), 1);
        EXPECT_FALSE(err.str().empty());
    }
}

// Each test runs once per store, named after it; the PostgreSQL run skips unless its URL file is
// set.
INSTANTIATE_TEST_SUITE_P(Stores, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& test) { return test.param; });

}  // namespace
}  // namespace ferrowyn::server
