// line_page_fixture.h - what the tests of the line's page share: one
// throwaway PostgreSQL per test program (support/pg_cluster.h) with the
// line's schema made by its owner, and further login roles with their own
// pgpass files (a page's reader, a second station).
//
// Thread rules: the test's thread. Failures: reported through GoogleTest.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "station/line_db.h"
#include "tests/support/child_process.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/temp_folder.h"

namespace drovik::linepagetest {

inline test::PgCluster* g_Cluster = nullptr;
inline std::string g_ReaderUrl;  // the page's role: SELECT on the line's tables, nothing more

inline std::string RoleUrl(const std::string& role, const std::string& grants);

class ClusterEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        cluster_ = std::make_unique<test::PgCluster>();
        std::string error;
        ASSERT_TRUE(cluster_->Start(error)) << error;
        const auto owner = station::LineDatabase::Connect(cluster_->OwnerUrl(), 10, {}, error);
        ASSERT_NE(owner, nullptr) << error;
        ASSERT_TRUE(owner->InitSchema(error)) << error;
        g_Cluster = cluster_.get();
        g_ReaderUrl = RoleUrl("drovik_reader", "GRANT SELECT ON ALL TABLES IN SCHEMA public TO drovik_reader");
    }
    void TearDown() override {
        g_Cluster = nullptr;
        cluster_.reset();
        folder_.reset();
    }
    static const test::TempFolder& Folder() {
        if (!folder_) folder_ = std::make_unique<test::TempFolder>("drovik-line-page-roles");
        return *folder_;
    }

private:
    std::unique_ptr<test::PgCluster> cluster_;
    static inline std::unique_ptr<test::TempFolder> folder_;
};

// A login role made by the owner (grants: SQL run after it is made), and
// the URL that logs in as it through a pgpass file of its own.
inline std::string RoleUrl(const std::string& role, const std::string& grants) {
    const test::TempFolder& folder = ClusterEnvironment::Folder();
    const std::string password = role + "-secret";
    std::string error;
    EXPECT_TRUE(g_Cluster->Sql("CREATE ROLE " + role + " LOGIN PASSWORD '" + password + "'", error)) << error;
    if (!grants.empty()) {
        EXPECT_TRUE(g_Cluster->Sql(grants, error)) << error;
    }
    const std::string path = folder.Join(role + ".pgpass");
    std::ofstream(path) << "127.0.0.1:" << g_Cluster->Port() << ":drovik:" << role << ":" << password << "\n";
    chmod(path.c_str(), 0600);  // libpq ignores a pgpass others may read
    return "postgresql://" + role + "@127.0.0.1:" + std::to_string(g_Cluster->Port()) + "/drovik?passfile=" + path;
}

// GET path of the page's API: its JSON, after checking the status and the
// type; null when there was no answer.
inline nlohmann::json GetJson(httplib::Client& client, const std::string& path, int nStatus = 200) {
    const auto answer = client.Get(path.c_str());
    EXPECT_TRUE(answer) << path;
    if (!answer) return nullptr;
    EXPECT_EQ(answer->status, nStatus) << path << ": " << answer->body;
    EXPECT_EQ(answer->get_header_value("Content-Type"), "application/json") << path;
    return nlohmann::json::parse(answer->body, nullptr, false);
}

// Starts drovik-line serve (its program, then args) listening on a free
// port of 127.0.0.1, its errors to errorPath: the port its first line names,
// 0 when it named none.
inline int ServeOnAnyPort(test::ChildProcess& program, const std::string& programPath,
                          const std::vector<std::string>& args, const std::string& errorPath) {
    std::vector<std::string> argv = {programPath, "serve", "--listen", "127.0.0.1:0"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error, line;
    EXPECT_TRUE(program.Start(argv, errorPath, false, &error)) << error;
    if (!program.ReadLine(std::chrono::seconds(10), &line)) return 0;
    const std::string prefix = "drovik-line: the line's page is on http://127.0.0.1:";
    EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
    return line.rfind(prefix, 0) == 0 ? std::atoi(line.c_str() + prefix.size()) : 0;
}

}  // namespace drovik::linepagetest
