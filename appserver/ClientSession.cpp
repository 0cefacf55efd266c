#include "appserver/ClientSession.h"

namespace velmora::appserver {

namespace asio = boost::asio;

ClientSession::ClientSession(const SessionContext& context, asio::any_io_executor strand,
                             std::string peerAddress, std::string peer)
    : context_(context),
      strand_(std::move(strand)),
      peerAddress_(std::move(peerAddress)),
      peer_(std::move(peer)) {}

void ClientSession::Serve(const wire::Request& request, Reply reply) {
    if (!context_.executor.MayBlock(request)) {
        wire::Message answer = context_.executor.Run(request, peer_);
        if (!cancelled_) reply(std::move(answer));
        return;
    }
    // The database may wait on the network: run the statement on the pool and answer from the
    // connection's strand when it is done.
    asio::post(context_.blockingPool, [self = shared_from_this(), request, reply] {
        wire::Message answer = self->context_.executor.Run(request, self->peer_);
        asio::post(self->strand_, [self, reply, answer = std::move(answer)]() mutable {
            if (!self->cancelled_) reply(std::move(answer));
        });
    });
}

}  // namespace velmora::appserver
