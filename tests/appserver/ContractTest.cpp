// The data contract end to end: the client classes against the real server over loopback, on
// whichever backend this binary links (see Backend.h).
#include <gtest/gtest.h>

#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"
#include "tests/appserver/Backend.h"
#include "tests/appserver/ServerFixture.h"
#include "tests/appserver/SignInSupport.h"

namespace velmora::testing {
namespace {

// Each test gets a fresh database in its own temporary directory and an app server process started
// on it, and reaches that server over loopback through one connection shared by two client data
// sets.
class ContractTest : public ::testing::Test {
  protected:
    // The installation is seeded before the server process starts on the same URL. The
    // connection's port is read from the running server, so the optional server must be
    // constructed before the connection is filled in.
    void SetUp() override {
        SeedInstallation(url_);
        server_.emplace(url_);
        connection_.Host = "127.0.0.1";
        connection_.Port = server_->Port();
        connection_.ServerName = "VOdavaz.VOdavazDB";
        connection_.SetConnected(true);
        // Both data sets use the one connection and the same provider. data2_ can then run a query
        // while data1_ stays positioned on another result, as the catalogue loop below needs.
        for (ClientDataSet* dataSet : {&data1_, &data2_}) {
            dataSet->RemoteServer = &connection_;
            dataSet->ProviderName = "DataSetProvider1";
        }
    }

    // Closing first lets one data set be reused, with the new result replacing the old one. The
    // returned reference is the data set itself, so a later Query on the same data set changes
    // what any earlier reference reads.
    ClientDataSet& Query(ClientDataSet& dataSet, const std::string& statement) {
        dataSet.Close();
        dataSet.CommandText = statement;
        dataSet.Open();
        return dataSet;
    }

    // Statements that return no rows go through Execute on data1_. The count comes from
    // RowsAffected after the call, so any result data1_ held before is closed.
    uint64_t Execute(const std::string& statement) {
        data1_.Close();
        data1_.CommandText = statement;
        data1_.Execute();
        return data1_.RowsAffected();
    }

    // The admin tool reads the log straight from the database URL. EXPECT rather than ASSERT keeps
    // the output returned even when the tool fails, so the caller's comparison still shows it.
    std::string LogList() {
        ProcessResult result = Admin({"log", "list", "--db", url_});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return result.out;
    }

    TempDir dir_;
    std::string url_ = NewDatabaseUrl(dir_);
    std::optional<AppServerProcess> server_;
    SocketConnection connection_;
    ClientDataSet data1_{"ClientDataSet1"};
    ClientDataSet data2_{"ClientDataSet2"};
};

TEST_F(ContractTest, SignInAndCatalogueReadWhatTheOperatorStored) {
    // These two queries differ from the accepted sign-in only in the password's case or in a
    // trailing space after the user name. Each must find no row, so the values are compared
    // exactly.
    EXPECT_EQ(Query(data1_, AccountQuery("bob", EncryptText("Secret"))).RecordCount(), 0);
    EXPECT_EQ(Query(data1_, AccountQuery("bob ", EncryptText("secret"))).RecordCount(), 0);
    auto& account = Query(data1_, AccountQuery("bob", EncryptText("secret")));
    ASSERT_EQ(account.RecordCount(), 1);
    EXPECT_EQ(account.FieldNames(),
              (std::vector<std::string>{"UserName", "Password", "WinUserName"}));
    // The field is found under a lower-case name, so field lookup ignores case.
    EXPECT_EQ(account.FieldByName("winusername"), "rdp");
    // The stored hash never leaves the server: the reply carries what the client sent.
    EXPECT_EQ(account.FieldByName("Password"), EncryptText("secret"));
    // Reading a field the reply does not carry raises BrokerError. Its message starts with the
    // data set's own name, "ClientDataSet1".
    try {
        account.FieldByName("WinPassword");
        ADD_FAILURE() << "missing field read";
    } catch (const BrokerError& error) {
        EXPECT_STREQ(error.what(), "ClientDataSet1: Field 'WinPassword' not found");
    }

    auto& windows = Query(data1_, WinAccountQuery("rdp"));
    ASSERT_EQ(windows.RecordCount(), 1);
    EXPECT_EQ(DecryptText(windows.FieldByName("Password")), "WinPw");

    // B2 (order 0), A1 (order 1), GONE (order 2, no application row): only two entries.
    auto& catalogue = Query(data1_, CatalogueQuery("bob"));
    ASSERT_EQ(catalogue.RecordCount(), 3);
    std::vector<std::string> codes, names, files, dirs;
    // i counts the records while Next moves the catalogue cursor in step. The application lookup
    // runs on data2_, so the catalogue's position survives, and after three Next calls the
    // catalogue is at Eof.
    for (int i = 0; i < catalogue.RecordCount(); ++i, catalogue.Next()) {
        codes.push_back(catalogue.FieldByName("AppCode"));
        auto& application = Query(data2_, ApplicationQuery(codes.back()));
        // GONE has a catalogue row but no application row. codes therefore gets three entries
        // while names, files and dirs get two.
        if (application.RecordCount() == 0) continue;
        names.push_back(application.FieldByName("AppName"));
        files.push_back(application.FieldByName("AppFileName"));
        dirs.push_back(application.FieldByName("AppWorkDir"));
    }
    EXPECT_TRUE(catalogue.Eof());
    EXPECT_EQ(codes, (std::vector<std::string>{"B2", "A1", "GONE"}));
    EXPECT_EQ(names, (std::vector<std::string>{"Desktop", "记事本"}));
    EXPECT_EQ(files, (std::vector<std::string>{"", "C:\\notepad.exe"}));
    EXPECT_EQ(dirs, (std::vector<std::string>{"", "C:\\"}));
}

TEST_F(ContractTest, NullReadsAsEmptyText) {
    auto& account = Query(data1_, AccountQuery("nowin", EncryptText("pw")));
    ASSERT_EQ(account.RecordCount(), 1);
    // nowin's account row has no Windows user name, and the field reads as empty text rather than
    // raising.
    EXPECT_EQ(account.FieldByName("WinUserName"), "");
}

TEST_F(ContractTest, QuoteInAValueFindsItsOwnRowAndNothingElse) {
    auto& quoted = Query(data1_, AccountQuery("o'neil", EncryptText("pw")));
    ASSERT_EQ(quoted.RecordCount(), 1);
    EXPECT_EQ(quoted.FieldByName("UserName"), "o'neil");
    EXPECT_EQ(quoted.FieldByName("WinUserName"), "rdp");

    // Each hostile text is tried both as the user name and, unencrypted, as the password value.
    // Every attempt must match no row, so the quote is taken as data.
    for (const char* hostile : {"' or '1'='1", "o' --", "o'", "' or ''='"}) {
        EXPECT_EQ(Query(data1_, AccountQuery(hostile, EncryptText("pw"))).RecordCount(), 0)
            << hostile;
        EXPECT_EQ(Query(data1_, AccountQuery("o", hostile)).RecordCount(), 0) << hostile;
    }
}

TEST_F(ContractTest, LogoutReachesOnlyThisRunsRow) {
    SignInAs(connection_, "bob", "secret");
    const std::string first = "2026-02-03 09:05:07", second = "2026-02-04 08:00:00";
    // Both rows are under UserId 7. The first has a quote in its PC name, which LogList shows back
    // unchanged.
    EXPECT_EQ(Execute(LoginRowInsert(7, "bob", "记事本", first, "PC 'x'")), 1u);
    EXPECT_EQ(Execute(LoginRowInsert(7, "bob", "Desktop", second, "PC-2")), 1u);
    // The logout names id, login time and PC, so it reaches only the second row. In LogList the
    // first row's logout column stays empty.
    EXPECT_EQ(Execute(LogoutUpdate("2026-02-04 09:00:00", 7, second, "PC-2")), 1u);
    EXPECT_EQ(LogList(),
              "7\tbob\t记事本\t2026-02-03 09:05:07\tPC 'x'\t\n"
              "7\tbob\tDesktop\t2026-02-04 08:00:00\tPC-2\t2026-02-04 09:00:00\n");

    // The plain form of older clients still runs, and reaches the rows of its key that this
    // connection inserted.
    EXPECT_EQ(Execute("update TSLog set LogoutTime='2026-02-05 00:00:00' where UserId=7"), 2u);
    // Under UserId 8 this connection inserted no row. The plain update is answered with
    // ServerError rather than with zero rows affected.
    EXPECT_THROW(Execute("update TSLog set LogoutTime='2026-02-05 00:00:00' where UserId=8"),
                 ServerError);
}

TEST_F(ContractTest, RefusalsLeaveTheConnectionUsable) {
    SignInAs(connection_, "bob", "secret");
    struct Case {
        std::string provider, statement;
        bool open;
        std::string error;
    };
    const Case cases[] = {
        {"DataSetProvider1", "select * from TSUsers", true, "statement not allowed"},
        {"DataSetProvider1", "drop table TSLog", false, "statement not allowed"},
        {"DataSetProvider1", "select * from TSApps where AppCode='A1'; delete from TSLog", true,
         "statement not allowed"},
        {"DataSetProvider2", ApplicationQuery("A1"), true, "provider 'DataSetProvider2' not found"},
        {"DataSetProvider1", LoginRowInsert(1, "a", "b", "c", "d"), true,
         "statement returns no rows"},
    };
    for (const auto& refused : cases) {
        data1_.Close();
        data1_.ProviderName = refused.provider;
        data1_.CommandText = refused.statement;
        try {
            refused.open ? data1_.Open() : data1_.Execute();
            ADD_FAILURE() << refused.statement << ": accepted";
        } catch (const ServerError& error) {
            EXPECT_EQ(error.what(), refused.error) << refused.statement;
        }
        // A refused statement leaves the data set closed.
        EXPECT_FALSE(data1_.Active());
        // The provider is put back before the check query, since one case switched to a provider
        // the server does not know.
        data1_.ProviderName = "DataSetProvider1";
        EXPECT_EQ(Query(data1_, ApplicationQuery("A1")).FieldByName("AppName"), "记事本");
    }
    EXPECT_EQ(LogList(), "");  // the insert sent as an open never ran
    EXPECT_TRUE(connection_.Connected());
}

}  // namespace
}  // namespace velmora::testing
