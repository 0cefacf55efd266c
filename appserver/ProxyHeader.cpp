/*
 * Parses the PROXY header at the start of a connection and checks whether a peer may send one.
 * ParseProxyHeader picks version 2 or version 1 from the first bytes and returns Incomplete with a
 * byte count, Done with the header length and optional client, or Invalid. The byte counts are
 * kept tight so a caller that reads only `needed` bytes never takes bytes past the header.
 * ProxySources parses a comma-separated list of networks once; Trusts then matches a peer address
 * against them bit by bit.
 */
#include "appserver/ProxyHeader.h"

#include <array>
#include <charconv>
#include <stdexcept>

namespace velmora::appserver {

namespace ip = boost::asio::ip;
using Outcome = ProxyHeaderParse::Outcome;

namespace {

// The length is given explicitly because the signature holds a NUL byte.
constexpr std::string_view kV2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
// 12 signature bytes, 1 byte of version and command, 1 of family and transport, 2 of body length:
// 16.
constexpr size_t kV2Fixed = 16;  // signature, version and command, family, length
constexpr std::string_view kV1Start = "PROXY ";
// 6 bytes of "PROXY ", 7 of "UNKNOWN" and 2 of CRLF.
constexpr size_t kV1Shortest = 15;  // "PROXY UNKNOWN\r\n"
constexpr size_t kV1Longest = 107;  // the longest line a sender may write, CRLF included

ProxyHeaderParse Invalid(std::string fault) {
    ProxyHeaderParse parse;
    parse.outcome = Outcome::Invalid;
    parse.fault = "bad PROXY header: " + std::move(fault);
    return parse;
}

// Outcome keeps its default, Incomplete.
ProxyHeaderParse Needs(size_t needed) {
    ProxyHeaderParse parse;
    parse.needed = needed;
    return parse;
}

ProxyHeaderParse Done(size_t length, std::optional<ip::tcp::endpoint> client = std::nullopt) {
    ProxyHeaderParse parse;
    parse.outcome = Outcome::Done;
    parse.length = length;
    parse.client = client;
    return parse;
}

// Compares only the bytes both have, so a partial read such as the first 3 signature bytes still
// counts as a match.
bool StartsLike(std::string_view bytes, std::string_view start) {
    size_t n = std::min(bytes.size(), start.size());
    return bytes.substr(0, n) == start.substr(0, n);
}

unsigned Byte(std::string_view bytes, size_t at) {
    return static_cast<unsigned char>(bytes[at]);
}

unsigned short Port(std::string_view bytes, size_t at) {
    return static_cast<unsigned short>(Byte(bytes, at) << 8 | Byte(bytes, at + 1));
}

ProxyHeaderParse ParseV2(std::string_view bytes) {
    if (bytes.size() < kV2Fixed) return Needs(kV2Fixed);
    unsigned version = Byte(bytes, 12) >> 4, command = Byte(bytes, 12) & 0xF;
    unsigned family = Byte(bytes, 13) >> 4, transport = Byte(bytes, 13) & 0xF;
    // The big-endian count covers only the body, so 0x00 0x0C gives 16 + 12 = 28 bytes in all.
    size_t length = kV2Fixed + (Byte(bytes, 14) << 8 | Byte(bytes, 15));
    if (version != 2) return Invalid("version " + std::to_string(version));
    if (command > 1) return Invalid("unknown command " + std::to_string(command));
    // Checked before waiting for the body, so no buffer grows past kMaxProxyHeader.
    if (length > kMaxProxyHeader)
        return Invalid("header of " + std::to_string(length) + " bytes, more than " +
                       std::to_string(kMaxProxyHeader));
    if (bytes.size() < length) return Needs(length);
    // LOCAL: the balancer speaks for itself (its health check); whatever follows is ignored.
    if (command == 0) return Done(length);
    if (family == 0) return Done(length);  // UNSPEC: the sender knows no client either
    if (transport != 1)
        return Invalid("not a TCP stream (transport " + std::to_string(transport) + ")");
    std::string_view body = bytes.substr(kV2Fixed, length - kV2Fixed);
    // IPv4 body: source 4, destination 4, source port 2, destination port 2, 12 bytes, source port
    // at offset 8. Any TLVs after that are skipped.
    if (family == 1) {
        if (body.size() < 12)
            return Invalid("IPv4 addresses in " + std::to_string(body.size()) + " bytes");
        ip::address_v4::bytes_type source;
        std::copy_n(body.begin(), 4, source.begin());
        return Done(length, ip::tcp::endpoint(ip::make_address_v4(source), Port(body, 8)));
    }
    // IPv6 body: 16 + 16 + 2 + 2 = 36 bytes, source port at offset 32.
    if (family == 2) {
        if (body.size() < 36)
            return Invalid("IPv6 addresses in " + std::to_string(body.size()) + " bytes");
        ip::address_v6::bytes_type source;
        std::copy_n(body.begin(), 16, source.begin());
        return Done(length, ip::tcp::endpoint(ip::make_address_v6(source), Port(body, 32)));
    }
    return Invalid("unsupported address family " + std::to_string(family));
}

// Splits on each single space and keeps empty words, so "a  b" gives three words and an empty line
// gives one empty word; words[0] always exists.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    size_t at = 0;
    while (at <= line.size()) {
        size_t space = line.find(' ', at);
        if (space == std::string_view::npos) space = line.size();
        words.push_back(line.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

// Rejects empty text, trailing characters, a sign, and values above 65535; from_chars also reports
// out-of-range values too large for unsigned.
std::optional<unsigned short> PortText(std::string_view text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty() || value > 65535)
        return std::nullopt;
    return static_cast<unsigned short>(value);
}

ProxyHeaderParse ParseV1(std::string_view bytes) {
    size_t end = bytes.find("\r\n");
    // Without CRLF it asks for one byte more than it holds, at least 15, so reading stops exactly
    // at the line end; for example, 20 bytes give Needs(21).
    if (end == std::string_view::npos) {
        if (bytes.size() >= kV1Longest) return Invalid("text line without its end");
        return Needs(std::max(kV1Shortest, bytes.size() + 1));
    }
    size_t length = end + 2;
    if (length > kV1Longest) return Invalid("text line too long");
    // Only the source address and port are parsed; the destination words are only counted.
    auto words = Words(bytes.substr(kV1Start.size(), end - kV1Start.size()));
    if (words[0] == "UNKNOWN") return Done(length);
    if ((words[0] != "TCP4" && words[0] != "TCP6") || words.size() != 5)
        return Invalid("text line not 'PROXY TCP4|TCP6 SOURCE DESTINATION PORT PORT'");
    boost::system::error_code error;
    auto source = ip::make_address(std::string(words[1]), error);
    auto port = PortText(words[3]);
    // The address family must match the keyword, so an IPv6 source under TCP4 is refused.
    if (error || !port || source.is_v4() != (words[0] == "TCP4"))
        return Invalid("text line with a bad source");
    return Done(length, ip::tcp::endpoint(source, *port));
}

}  // namespace

ProxyHeaderParse ParseProxyHeader(std::string_view bytes) {
    if (bytes.empty()) return Needs(kV1Shortest);
    if (StartsLike(bytes, kV2Signature)) {
        // Fewer than 12 bytes matching the signature so far: ask for the whole fixed part.
        if (bytes.size() < kV2Signature.size()) return Needs(kV2Fixed);
        return ParseV2(bytes);
    }
    if (StartsLike(bytes, kV1Start)) {
        if (bytes.size() < kV1Start.size()) return Needs(kV1Shortest);
        return ParseV1(bytes);
    }
    return Invalid("no PROXY signature");
}

ProxySources ProxySources::Parse(const std::string& text) {
    ProxySources sources;
    sources.text_ = text;
    size_t at = 0;
    while (at < text.size()) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        std::string item = text.substr(at, comma - at);
        at = comma + 1;
        // For an item of blanks only, find_first_not_of gives npos and the whole item is erased;
        // the next line then erases from 0, and the item is skipped.
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (item.empty()) continue;
        size_t slash = item.find('/');
        boost::system::error_code error;
        Network network;
        network.address = ip::make_address(item.substr(0, slash), error);
        if (error) throw std::invalid_argument("'" + item + "' is not an address");
        int most = network.address.is_v4() ? 32 : 128;
        network.bits = most;
        if (slash != std::string::npos) {
            std::string bits = item.substr(slash + 1);
            auto [end, failed] =
                std::from_chars(bits.data(), bits.data() + bits.size(), network.bits);
            if (failed != std::errc() || end != bits.data() + bits.size() || bits.empty() ||
                network.bits < 0 || network.bits > most)
                throw std::invalid_argument("'" + item + "' has a bad prefix length");
        }
        sources.networks_.push_back(network);
    }
    return sources;
}

namespace {

// The first `bits` bits of two addresses of one family agree.
template <typename Bytes>
bool SamePrefix(const Bytes& a, const Bytes& b, int bits) {
    // Whole bytes are compared while 8 or more bits remain, then the top bits of the last byte.
    // For 20 bits that is two full bytes, then mask 0xF0; 0 bits match any address.
    for (size_t i = 0; bits > 0; ++i, bits -= 8) {
        unsigned mask = bits >= 8 ? 0xFF : (0xFF << (8 - bits)) & 0xFF;
        if ((a[i] & mask) != (b[i] & mask)) return false;
    }
    return true;
}

}  // namespace

// A peer matches when any network of its family shares the network's leading bits; networks of the
// other family are skipped.
bool ProxySources::Trusts(const ip::address& peer) const {
    ip::address address = peer;
    // An IPv4 peer of an IPv6 socket is plain IPv4.
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        address = ip::make_address_v4(ip::v4_mapped, address.to_v6());
    for (const Network& network : networks_) {
        if (network.address.is_v4() != address.is_v4()) continue;
        bool inside = address.is_v4() ? SamePrefix(network.address.to_v4().to_bytes(),
                                                   address.to_v4().to_bytes(), network.bits)
                                      : SamePrefix(network.address.to_v6().to_bytes(),
                                                   address.to_v6().to_bytes(), network.bits);
        if (inside) return true;
    }
    return false;
}

}  // namespace velmora::appserver
