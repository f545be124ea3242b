// The connect service's database, SQLite and PostgreSQL alike: a state is taken once (also by
// racing takers), an expired one is refused and purged, the schema survives a second start,
// and kept tokens come back as stored.

#include "postgres_cluster.hpp"
#include "store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using connect_service::PendingConnect;
using connect_service::Store;

constexpr std::int64_t NOW = 1'800'000'000;

// Runs check on a fresh store of each kind (and a second one on the same database).
void each_store(const std::function<void(const std::function<std::unique_ptr<Store>()>&)>& check) {
    {
        SCOPED_TRACE("sqlite");
        test_support::TempDir dir("varmo-connect-db");
        const std::string file = (dir.path() / "connect.db").string();
        check([file] { return connect_service::open_store(file); });
    }
    if (connect_test::PostgresCluster::bin_dir().empty())
        GTEST_SKIP() << "PostgreSQL part skipped: PostgreSQL is not installed (scripts/install-deps --test)";
    connect_test::PostgresCluster cluster;
    ASSERT_TRUE(cluster.ok()) << cluster.why();
    SCOPED_TRACE("postgresql");
    const std::string url = cluster.url();
    check([url] { return connect_service::open_store(url); });
}

TEST(ConnectStore, AStateIsTakenOnceAndNeverAfterItExpires) {
    each_store([](const auto& open) {
        auto store = open();
        store->put_state("live", {40001, true, "production", NOW + 600}, NOW);
        store->put_state("stale", {40002, false, "development", NOW + 5}, NOW);
        // A second instance on the same database finishes what the first started.
        auto other = open();
        const auto taken = other->take_state("live", NOW + 1);
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->port, 40001);
        EXPECT_TRUE(taken->store_keys);
        EXPECT_EQ(taken->environment, "production");
        EXPECT_FALSE(store->take_state("live", NOW + 1)) << "replayed";
        EXPECT_FALSE(store->take_state("unknown", NOW + 1));
        EXPECT_FALSE(store->take_state("stale", NOW + 10)) << "expired";
        // The expired state is purged when the next one is made, never taken later.
        store->put_state("stale2", {40003, false, "development", NOW + 5}, NOW);
        store->put_state("next", {40004, false, "development", NOW + 600}, NOW + 10);
        EXPECT_FALSE(store->take_state("stale2", NOW)) << "purged";
        EXPECT_TRUE(store->healthy());
    });
}

TEST(ConnectStore, RacingTakersOfOneStateHaveOneWinner) {
    each_store([](const auto& open) {
        std::vector<std::unique_ptr<Store>> stores;
        for (int i = 0; i < 4; ++i)
            stores.push_back(open());
        for (int round = 0; round < 20; ++round) {
            const std::string state = "race-" + std::to_string(round);
            stores[0]->put_state(state, {40000 + round, false, "production", NOW + 600}, NOW);
            std::atomic<int> winners {0};
            std::vector<std::thread> takers;
            for (int t = 0; t < 8; ++t)
                takers.emplace_back([&, t] {
                    if (stores[static_cast<size_t>(t % 4)]->take_state(state, NOW)) ++winners;
                });
            for (auto& t : takers)
                t.join();
            EXPECT_EQ(winners.load(), 1) << state;
        }
    });
}

TEST(ConnectStore, KeptTokensAndTheSchemaSurviveARestart) {
    each_store([](const auto& open) {
        {
            auto store = open();
            store->keep_tokens("9130001", "production", "sealed-1", NOW);
            store->keep_tokens("9130002", "development", "sealed-2", NOW + 60);
            store->keep_tokens("9130001", "production", "sealed-3", NOW + 120);
        }
        auto store = open();
        const auto kept = store->kept();
        ASSERT_EQ(kept.size(), 3u);
        EXPECT_EQ(kept[1].realm_id, "9130002");
        EXPECT_EQ(kept[1].environment, "development");
        EXPECT_EQ(kept[1].kept_at, NOW + 60);
        EXPECT_EQ(store->kept_tokens("9130001"), "sealed-3");
        EXPECT_FALSE(store->kept_tokens("404"));
    });
}

TEST(ConnectStore, AnUnreachableDatabaseIsAStoreError) {
    EXPECT_THROW(connect_service::open_store("/nonexistent-dir/x/connect.db"), connect_service::StoreError);
    EXPECT_THROW(connect_service::open_store("postgresql://nobody@/nodb?host=/nonexistent-dir"),
                 connect_service::StoreError);
}

} // namespace
