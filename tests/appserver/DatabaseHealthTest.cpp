// The health probe's bound, with a database that stops answering.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "appserver/DatabaseHealth.h"

namespace velmora::testing {
namespace {

using namespace std::chrono_literals;
using appserver::DatabaseHealth;

// A database whose probe hangs until released, as a frozen server does.
class HangingDatabase : public appserver::Database {
  public:
    appserver::Dialect Kind() const override { return appserver::Dialect::Postgres; }
    bool MayBlock(bool) const override { return true; }
    appserver::Result Run(const std::string&, const std::vector<appserver::Param>&) override {
        return {};
    }
    void RunInTransaction(const std::vector<std::string>&) override {}
    std::vector<appserver::Result> RunBatch(const std::vector<appserver::Statement>&) override {
        return {};
    }
    void Probe() override {
        ++probes;
        answer.wait();
    }

    std::atomic<int> probes{0};
    std::promise<void> release;
    std::shared_future<void> answer = release.get_future().share();
};

TEST(DatabaseHealthTest, AHungDatabaseIsUnhealthyWithinTheBoundAndProbedOnce) {
    boost::asio::io_context io;
    boost::asio::thread_pool pool(2);
    HangingDatabase database;
    DatabaseHealth health(database, io, pool, 200ms);
    std::vector<DatabaseHealth::Verdict> verdicts;
    for (int check = 0; check < 3; ++check)
        health.Check([&](const DatabaseHealth::Verdict& verdict) { verdicts.push_back(verdict); });
    io.run_for(1s);
    const auto whileHung = verdicts;
    // The database answers again (and the pool can be joined, whatever was found).
    database.release.set_value();
    ASSERT_EQ(whileHung.size(), 3u);
    for (const auto& verdict : whileHung) {
        EXPECT_FALSE(verdict.healthy);
        EXPECT_EQ(verdict.reason, "the database did not answer within 200 ms");
    }
    EXPECT_EQ(database.probes, 1);  // the checks shared the one probe in flight

    // The next check is healthy.
    verdicts.clear();
    io.restart();
    health.Check([&](const DatabaseHealth::Verdict& verdict) { verdicts.push_back(verdict); });
    io.run_for(1s);
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_TRUE(verdicts[0].healthy) << verdicts[0].reason;
    pool.join();
}

}  // namespace
}  // namespace velmora::testing
