#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "appserver/Database.h"
#include "tests/admin/AdminRunner.h"
#include "tests/appserver/Backend.h"

namespace velmora::testing {

// Every row of the tables velmora-admin writes, as text, for "nothing changed" checks.
inline std::map<std::string, std::vector<std::string>> Snapshot(const std::string& url) {
    auto db = appserver::OpenDatabase(url, 1);
    std::map<std::string, std::vector<std::string>> tables;
    for (const char* table :
         {"TSUsers", "TSWinUsers", "TSApps", "TSUserApps", "TSLog", "VelmoraLocks"}) {
        for (const auto& row :
             db->Run(std::string("select * from ") + table + " order by 1, 2").rows) {
            std::string line;
            for (const auto& cell : row) line += cell.value_or("NULL") + "|";
            tables[table].push_back(line);
        }
    }
    return tables;
}

// A test on a database of its own (url_, made by init), on the backend the binary links.
class AdminDatabaseFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("VELMORA_DB");
        Ok({"init"});
    }

    // The command with "--db=URL" at its end.
    ProcessResult Run(std::vector<std::string> words, const std::string& input = "") {
        words.push_back("--db=" + url_);
        return Admin(words, input);
    }
    // The same for a command that must work; its standard output.
    std::string Ok(const std::vector<std::string>& words, const std::string& input = "") {
        ProcessResult result = Run(words, input);
        EXPECT_EQ(result.exitCode, 0) << Words(words) << ": " << result.err;
        return result.out;
    }
    // The first column of our own query's rows, nulls as "NULL".
    std::vector<std::string> Column(const std::string& sql,
                                    const std::vector<appserver::Param>& params = {}) {
        std::vector<std::string> values;
        for (const auto& row : appserver::OpenDatabase(url_, 1)->Run(sql, params).rows)
            values.push_back(row[0].value_or("NULL"));
        return values;
    }

    TempDir dir_;
    std::string url_ = NewDatabaseUrl(dir_);
};

}  // namespace velmora::testing
