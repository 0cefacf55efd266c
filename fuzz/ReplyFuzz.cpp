// libFuzzer target: the client's side of the broker reading what a hostile server sends. A real
// SocketConnection greets a peer on loopback and sends the account query; the peer answers with
// the input's bytes and hangs up. Whatever arrives, the client raises BrokerError or hands a
// dataset rows it can read; it never crashes, and a broken exchange leaves it closed.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "broker/BrokerError.h"
#include "broker/ClientDataSet.h"
#include "broker/SocketConnection.h"
#include "broker/Wire.h"

using namespace velmora;

namespace {

int listener = -1;
int port = 0;

void Listen() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 4) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    port = ntohs(address.sin_port);
}

// Reads one whole frame of the client's (its length from the header).
bool ReadFrame(int socket) {
    std::string bytes;
    char chunk[4096];
    while (true) {
        if (bytes.size() >= wire::kHeaderSize) {
            uint32_t length = wire::PayloadLength(bytes, wire::kMaxRequestFrame);
            if (bytes.size() >= wire::kHeaderSize + length) return true;
        }
        ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        bytes.append(chunk, size_t(n));
    }
}

void SendAll(int socket, const std::string& bytes) {
    for (size_t sent = 0; sent < bytes.size();) {
        ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += size_t(n);
    }
}

// The peer of one exchange: welcome, then the input in place of the reply, then the end.
void Serve(const std::string& reply) {
    int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) std::abort();
    if (ReadFrame(socket)) {
        SendAll(socket, wire::EncodeFrame(wire::Welcome{wire::kProtocolVersion}));
        if (ReadFrame(socket)) SendAll(socket, reply);
    }
    ::shutdown(socket, SHUT_WR);
    char drain[256];
    while (::recv(socket, drain, sizeof drain, 0) > 0) {
    }
    ::close(socket);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (listener < 0) Listen();
    const std::string reply(reinterpret_cast<const char*>(data), size);
    std::thread peer(Serve, reply);
    {
        SocketConnection connection;
        connection.Host = "127.0.0.1";
        connection.Port = port;
        connection.ServerName = "VOdavaz.VOdavazDB";
        connection.ConnectTimeout = connection.StatementTimeout = std::chrono::seconds(5);
        ClientDataSet dataSet("ClientDataSet1");
        dataSet.RemoteServer = &connection;
        dataSet.ProviderName = "DataSetProvider1";
        dataSet.CommandText = "select * from TSUsers where UserName='a' and Password='b'";
        try {
            connection.SetConnected(true);
            dataSet.Open();
            for (; !dataSet.Eof(); dataSet.Next()) {
                for (size_t i = 0; i < dataSet.FieldNames().size(); ++i) dataSet.FieldByIndex(i);
                dataSet.FieldByName("WinUserName");
            }
        } catch (const ServerError&) {
            if (!connection.Connected()) std::abort();  // a refusal keeps the connection
        } catch (const BrokerError&) {
        }
    }
    peer.join();
    return 0;
}
