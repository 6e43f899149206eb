// line_cluster.h - one throwaway PostgreSQL for a whole test program of the
// line (support/pg_cluster.h), started before its first test and stopped at
// its end even when a test failed (the environment's TearDown, and the
// cluster's destructor). Tests reach it through g_Cluster.
//
// Thread rules: the test's thread. Failures: reported through GoogleTest.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/pg_cluster.h"

namespace drovik::linetest {

inline test::PgCluster* g_Cluster = nullptr;

class ClusterEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        cluster_ = std::make_unique<test::PgCluster>();
        std::string error;
        ASSERT_TRUE(cluster_->Start(error)) << error;
        g_Cluster = cluster_.get();
    }
    void TearDown() override {
        g_Cluster = nullptr;
        cluster_.reset();
    }

private:
    std::unique_ptr<test::PgCluster> cluster_;
};

inline const auto* const g_Environment = ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

}  // namespace drovik::linetest
