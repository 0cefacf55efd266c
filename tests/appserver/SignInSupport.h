#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "broker/ClientDataSet.h"
#include "settings/Cipher.h"
#include "signin/Statements.h"
#include "tests/appserver/ServerFixture.h"

namespace velmora::testing {

// Signs the connection in as the client does, with the account query; raises when the
// server finds no account. Statements other than the account query run only after this.
inline void SignInAs(SocketConnection& connection, const std::string& userName,
                     const std::string& password) {
    ClientDataSet account("SignIn");
    account.RemoteServer = &connection;
    account.ProviderName = "DataSetProvider1";
    account.CommandText = AccountQuery(userName, EncryptText(password));
    account.Open();
    if (account.RecordCount() != 1) throw std::runtime_error("sign-in refused for " + userName);
}

// Runs one statement of the contract on a signed-in connection: a query opens, anything else
// executes; a refusal raises as it does in the client.
inline void RunStatement(SocketConnection& connection, const std::string& statement, bool query) {
    ClientDataSet dataSet("ClientDataSet1");
    dataSet.RemoteServer = &connection;
    dataSet.ProviderName = "DataSetProvider1";
    dataSet.CommandText = statement;
    if (query)
        dataSet.Open();
    else
        dataSet.Execute();
}

// Whether the server refused a statement as outside what this connection may run.
inline bool NotAllowed(const wire::Message& reply) {
    auto* error = std::get_if<wire::Error>(&reply);
    return error && error->text == "statement not allowed";
}

// Failed sign-ins whose password the server checked, as its log tells them.
inline size_t CheckedFailures(const std::string& log) {
    size_t count = 0;
    for (size_t at = 0; (at = log.find("sign-in failed from", at)) != std::string::npos; ++at) {
        size_t end = log.find('\n', at);
        if (log.substr(at, end - at).find("not checked") == std::string::npos) ++count;
    }
    return count;
}

// A broker client from a loopback address of the test's choice (127.0.0.2 is another peer to
// the server than 127.0.0.1), greeted and ready for statements. `before`: bytes sent ahead of
// the hello, as a balancer's PROXY header.
class RawClient {
  public:
    RawClient(int port, const char* from = "127.0.0.1", const std::string& before = "") {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        if (bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0)
            throw std::runtime_error(std::string("cannot bind to ") + from);
        sockaddr_in server{};
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        server.sin_port = htons(static_cast<uint16_t>(port));
        if (connect(fd_, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            throw std::runtime_error("cannot connect");
        wire::Hello hello;
        hello.serverName = "VOdavaz.VOdavazDB";
        SendRaw(fd_, before + wire::EncodeFrame(hello));
        auto welcome = ReadFrame(fd_, std::chrono::seconds(5));
        if (!welcome || !std::holds_alternative<wire::Welcome>(*welcome))
            throw std::runtime_error("not welcomed");
    }
    ~RawClient() { Close(); }
    void Close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int Fd() const { return fd_; }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    void Send(wire::RequestKind kind, const std::string& statement) {
        SendRaw(fd_, wire::EncodeFrame(wire::Request{kind, "DataSetProvider1", statement}));
    }
    wire::Message Next() {
        auto reply = ReadFrame(fd_, std::chrono::seconds(30));
        if (!reply) throw std::runtime_error("no reply");
        return *reply;
    }
    wire::Message Ask(wire::RequestKind kind, const std::string& statement) {
        Send(kind, statement);
        return Next();
    }
    // Rows found by an account query: 1 signs the connection in, 0 signs it out.
    size_t SignIn(const std::string& userName, const std::string& password) {
        return RowCount(
            Ask(wire::RequestKind::Open, AccountQuery(userName, EncryptText(password))));
    }

    static size_t RowCount(const wire::Message& reply) {
        auto* rows = std::get_if<wire::Rows>(&reply);
        if (!rows) throw std::runtime_error("no rows in the reply");
        return rows->rows.size();
    }

  private:
    int fd_ = -1;
};

// A crowd of guessers at one user name: guesser i connects from 127.0.1.(i+1) to the i-th port
// in turn and sends wrong passwords until Stop().
class GuessCrowd {
  public:
    struct Result {
        int answers = 0;    // replies the guessers got
        int found = 0;      // guesses the server took for right
        std::string fault;  // what stopped a guesser, if anything did
    };

    GuessCrowd(const std::string& userName, int size, const std::vector<int>& ports) {
        for (int i = 0; i < size; ++i)
            guessers_.emplace_back(
                [this, userName, port = ports[i % ports.size()],
                 from = "127.0.1." + std::to_string(i + 1)] { Guess(userName, port, from); });
    }
    ~GuessCrowd() { Stop(); }

    Result Stop() {
        stop_ = true;
        for (auto& guesser : guessers_)
            if (guesser.joinable()) guesser.join();
        std::lock_guard lock(faultMutex_);
        return {answers_.load(), found_.load(), fault_};
    }

  private:
    void Guess(const std::string& userName, int port, const std::string& from) {
        try {
            RawClient guesser(port, from.c_str());
            for (int n = 0; !stop_; ++n) {
                found_ += static_cast<int>(guesser.SignIn(userName, "guess" + std::to_string(n)));
                ++answers_;
            }
        } catch (const std::exception& error) {
            std::lock_guard lock(faultMutex_);
            fault_ = error.what();
        }
    }

    std::atomic<bool> stop_ = false;
    std::atomic<int> answers_ = 0, found_ = 0;
    std::mutex faultMutex_;
    std::string fault_;
    std::vector<std::thread> guessers_;
};

}  // namespace velmora::testing
