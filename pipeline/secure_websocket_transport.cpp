/*
 * Exchanges messages with a network receiver over a TLS WebSocket. Opening fills a verification
 * record and a TLS context, makes a short-lived connection for a GET of "/", then a second one
 * that is upgraded at "/wss" and kept. One helper resolves, connects and verifies both, and the
 * verify callback notes what it saw in the shared record, from which the refusal text is made.
 * Operations are asynchronous but driven inside the calling method: completion sets an optional
 * error code, and the event loop runs until it is set or time is up. Handlers refer to the
 * caller's locals, so they must finish before it returns.
 */
#include "pipeline/secure_websocket_transport.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>
#include <chrono>
#include <optional>

#include "platform/format.h"

namespace halvarn {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

// Caps both the body of the reply to "/" and a single WebSocket message, at 1,048,576 bytes; a
// longer message makes the read fail.
constexpr size_t kMaxReplyBytes = 1 << 20;

// Upper-case hex pairs joined by colons, the same form NormaliseFingerprint gives, so a pin is
// checked by plain string comparison. Empty when there is no certificate or the digest fails.
std::string Fingerprint(X509* certificate) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!certificate || !X509_digest(certificate, EVP_sha256(), digest, &length)) return {};
    std::string text;
    for (unsigned int i = 0; i < length; ++i) text += StrFormat(i ? ":%02X" : "%02X", digest[i]);
    return text;
}

std::string Base64(const std::string& text) {
    // Four characters for every three bytes begun, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. Five bytes of text need 4 * 2 + 1 = 9; the call returns 8, and the
    // resize drops the NUL.
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(n > 0 ? n : 0);
    return out;
}

// True for an IPv4 or IPv6 literal. Names and addresses part ways twice in Connect: in the server
// name sent and in the identity checked.
bool IsAddress(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// What the verification saw: the offered certificate's fingerprint and the first complaint.
struct Verification {
    std::string pinned;  // normalised, empty: verify the chain
    // Kept even when verification fails, so that the error text can show the user which
    // certificate the server presented.
    std::string offered;
    std::string problem;
};

class SecureWebSocketTransport : public CD300Transport {
public:
    bool Open(const TD300Endpoint& endpoint, int64_t timeoutMs, std::string* error) override;
    bool SendText(const std::string& message, int64_t timeoutMs) override;
    Received Receive(std::string* message, int64_t timeoutMs) override;
    void Close() override;
    bool IsOpen() const override { return socket_ != nullptr && socket_->is_open(); }

private:
    using Stream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    // Runs the started operations until they finish or the time is up (then the connection
    // is shut, which ends them); false on the time-out.
    bool RunFor(int64_t timeoutMs, const std::optional<error_code>& done);
    // A TCP connection with a verified TLS session in *stream; false with *error set.
    bool Connect(beast::ssl_stream<beast::tcp_stream>& stream, const TD300Endpoint& endpoint, int64_t timeoutMs,
                 std::string* error);
    // Ends whatever still runs on the stream, so that no handler outlives its caller.
    void Drain(beast::ssl_stream<beast::tcp_stream>& stream) {
        // Closing cancels the pending operations, but their handlers still have to be run. The
        // restart is needed because a context that ran out of work returns from run() at once.
        beast::get_lowest_layer(stream).close();
        io_.restart();
        io_.run();
    }
    // Returns false so that a caller can report, close and leave in one statement. Close destroys
    // socket_, so a reference into it must not be used afterwards.
    bool Fail(std::string* error, const std::string& text) {
        if (error) *error = text;
        Close();
        return false;
    }

    // Declared first and so destroyed last, after the stream that works on it.
    asio::io_context io_;
    std::unique_ptr<ssl::context> context_;
    std::unique_ptr<Stream> socket_;
    Verification verification_;
};

// On false the operation is still pending, and the caller has to cancel it and run its handler
// (Drain or Close) before the locals it refers to go away. A timeout of zero or less runs no
// handler at all and returns false.
bool SecureWebSocketTransport::RunFor(int64_t timeoutMs, const std::optional<error_code>& done) {
    io_.restart();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max<int64_t>(timeoutMs, 0));
    // One operation takes many intermediate handlers, so they are run singly until the final one
    // sets done. A count of 0 means that the time is up or no work is left.
    while (!done && std::chrono::steady_clock::now() < deadline) {
        if (io_.run_one_until(deadline) == 0) break;
    }
    if (done) return true;
    return false;
}

// The time limit applies to name resolution and then anew to the connect and TLS handshake
// together, so Open as a whole can last several times timeoutMs. When the stream belongs to
// socket_, a failure destroys it before this returns.
bool SecureWebSocketTransport::Connect(beast::ssl_stream<beast::tcp_stream>& stream, const TD300Endpoint& endpoint,
                                       int64_t timeoutMs, std::string* error) {
    tcp::resolver resolver(io_);
    std::optional<error_code> done;
    tcp::resolver::results_type results;
    resolver.async_resolve(endpoint.host, std::to_string(endpoint.port),
                           [&](error_code ec, tcp::resolver::results_type r) {
                               done = ec;
                               results = std::move(r);
                           });
    if (!RunFor(timeoutMs, done)) {
        // The handler writes to done and results, so the cancelled lookup is run to its end while
        // both still exist.
        resolver.cancel();
        io_.restart();
        io_.run();
        return Fail(error, StrFormat("The receiver's name %s could not be resolved in time.", endpoint.host.c_str()));
    }
    if (*done) return Fail(error, StrFormat("The receiver's name %s could not be resolved.", endpoint.host.c_str()));

    done.reset();
    // This deadline is not renewed before the TLS handshake, which has to finish in what the
    // connect left of it.
    beast::get_lowest_layer(stream).expires_after(std::chrono::milliseconds(timeoutMs));
    beast::get_lowest_layer(stream).async_connect(results, [&](error_code ec, const tcp::endpoint&) { done = ec; });
    // The stream's own timer should end the operation first: with 5000 ms it fires at 5000 and
    // sets done to an error, while the loop waits until 5100. Drain covers the case that done is
    // still unset by then.
    if (!RunFor(timeoutMs + 100, done)) Drain(stream);
    if (!done || *done)
        return Fail(error, StrFormat("The receiver at %s port %d could not be reached.", endpoint.host.c_str(),
                                     endpoint.port));

    SSL* handle = stream.native_handle();
    // The TLS server name extension carries host names only, so a literal address is left out.
    if (!IsAddress(endpoint.host)) SSL_set_tlsext_host_name(handle, endpoint.host.c_str());
    if (verification_.pinned.empty()) {
        // Chain and dates by OpenSSL, the name or address by its host check.
        X509_VERIFY_PARAM* param = SSL_get0_param(handle);
        // A certificate lists addresses apart from DNS names, so an address needs its own check.
        // With a pin neither is set up, as the certificate itself is compared.
        if (IsAddress(endpoint.host)) X509_VERIFY_PARAM_set1_ip_asc(param, endpoint.host.c_str());
        else SSL_set1_host(handle, endpoint.host.c_str());
    }
    done.reset();
    stream.async_handshake(ssl::stream_base::client, [&](error_code ec) { done = ec; });
    if (!RunFor(timeoutMs + 100, done)) Drain(stream);
    if (!done || *done) {
        // A certificate on record points to verification as the cause, so its fingerprint is
        // reported; without one the failure gets the general text.
        if (!verification_.problem.empty() || !verification_.offered.empty()) {
            const std::string problem = verification_.problem.empty() ? "not trusted" : verification_.problem;
            return Fail(error, StrFormat("The receiver's certificate was refused (%s); it offered the certificate "
                                         "with the SHA-256 fingerprint %s.",
                                         problem.c_str(),
                                         verification_.offered.empty() ? "(none)" : verification_.offered.c_str()));
        }
        return Fail(error, "The secure connection to the receiver failed.");
    }
    return true;
}

bool SecureWebSocketTransport::Open(const TD300Endpoint& endpoint, int64_t timeoutMs, std::string* error) {
    Close();
    // Cleared for each attempt, so that no pin or complaint from an earlier endpoint carries over.
    verification_ = Verification{};
    if (!endpoint.fingerprint.empty()) {
        verification_.pinned = NormaliseFingerprint(endpoint.fingerprint);
        // A malformed pin ends the attempt here. Left empty, it would mean that no pin was set and
        // would silently switch to chain verification.
        if (verification_.pinned.empty()) return Fail(error, "The pinned certificate fingerprint is not 64 hex digits.");
    }
    context_ = std::make_unique<ssl::context>(ssl::context::tls_client);
    error_code ec;
    if (verification_.pinned.empty()) {
        if (!endpoint.caFile.empty()) context_->load_verify_file(endpoint.caFile, ec);
        else context_->set_default_verify_paths(ec);
        if (ec) return Fail(error, StrFormat("The CA file %s could not be read.", endpoint.caFile.c_str()));
    }
    context_->set_verify_mode(ssl::verify_peer, ec);
    // The callback keeps a pointer to the member, which stays in place for both connections made
    // with this context.
    Verification* seen = &verification_;
    context_->set_verify_callback(
        [seen](bool preverified, ssl::verify_context& context) {
            X509_STORE_CTX* store = context.native_handle();
            const int depth = X509_STORE_CTX_get_error_depth(store);
            X509* certificate = X509_STORE_CTX_get_current_cert(store);
            // Depth 0 is the server's own certificate; higher depths are its issuers.
            if (depth == 0 && certificate) seen->offered = Fingerprint(certificate);
            if (!seen->pinned.empty()) {
                // The pin alone decides, on the server's own certificate.
                if (depth > 0) return true;
                // The pin is not empty in this branch, so a digest that failed and left offered
                // empty cannot match.
                if (seen->offered == seen->pinned) return true;
                seen->problem = "its fingerprint is not the pinned one";
                return false;
            }
            // Only the first complaint is kept, as later ones often follow from it.
            if (!preverified && seen->problem.empty())
                seen->problem = X509_verify_cert_error_string(X509_STORE_CTX_get_error(store));
            // The leaf's fingerprint is wanted even when the chain fails above it.
            if (!preverified && depth > 0) {
                // OpenSSL checks from the root end down, so a refusal up here would stop it before
                // depth 0. The chain as the server sent it has the server's own certificate first.
                STACK_OF(X509)* chain = X509_STORE_CTX_get0_untrusted(store);
                if (chain && sk_X509_num(chain) > 0 && seen->offered.empty())
                    seen->offered = Fingerprint(sk_X509_value(chain, 0));
            }
            return preverified;
        },
        ec);

    // "/" first, as the receiver's own clients do; its answer means nothing.
    {
        beast::ssl_stream<beast::tcp_stream> stream(io_, *context_);
        if (!Connect(stream, endpoint, timeoutMs, error)) return false;
        http::request<http::empty_body> request(http::verb::get, "/", 11);
        request.set(http::field::host, endpoint.host);
        request.set(http::field::user_agent, endpoint.userAgent);
        request.set(http::field::cache_control, "no-cache");
        std::optional<error_code> done;
        beast::flat_buffer buffer;
        http::response_parser<http::string_body> parser;
        parser.body_limit(kMaxReplyBytes);
        // The read starts only after the whole request is written; a failed write ends the
        // exchange at once.
        http::async_write(stream, request, [&](error_code e, size_t) {
            if (e) {
                done = e;
                return;
            }
            http::async_read(stream, buffer, parser, [&](error_code e2, size_t) { done = e2; });
        });
        RunFor(timeoutMs, done);
        // Needed whatever the outcome: the handlers use the request, buffer and parser of this
        // block.
        Drain(stream);
    }

    // "/wss" on a connection of its own, the credentials in its upgrade request only.
    socket_ = std::make_unique<Stream>(io_, *context_);
    if (!Connect(socket_->next_layer(), endpoint, timeoutMs, error)) return false;
    beast::get_lowest_layer(*socket_).expires_never();
    socket_->read_message_max(kMaxReplyBytes);
    // Built only after Connect has verified the server on this connection.
    const std::string authorization = "Basic " + Base64(endpoint.user + ":" + endpoint.password);
    const std::string agent = endpoint.userAgent;
    // The strings are captured by value, since the stream keeps the decorator beyond this
    // statement.
    socket_->set_option(websocket::stream_base::decorator([authorization, agent](websocket::request_type& request) {
        request.set(http::field::user_agent, agent);
        request.set(http::field::authorization, authorization);
    }));
    websocket::response_type response;
    std::optional<error_code> done;
    const std::string host = endpoint.host + ":" + std::to_string(endpoint.port);
    beast::get_lowest_layer(*socket_).expires_after(std::chrono::milliseconds(timeoutMs));
    socket_->async_handshake(response, host, "/wss", [&](error_code e) { done = e; });
    if (!RunFor(timeoutMs + 100, done)) {
        Drain(socket_->next_layer());
        return Fail(error, "The receiver did not answer the WebSocket request in time.");
    }
    // Lifts the handshake's deadline, which would otherwise cut off later traffic; from here each
    // send and receive is limited by RunFor.
    beast::get_lowest_layer(*socket_).expires_never();
    if (*done) {
        // When the server declines the upgrade, the handshake fails but still fills in the
        // response, so the HTTP status can tell wrong credentials from other refusals.
        const unsigned status = response.result_int();
        if (status == 401) return Fail(error, "The receiver refused the user name or password (HTTP 401).");
        if (status != 0 && status != 101)
            return Fail(error, StrFormat("The receiver refused the WebSocket connection (HTTP %u).", status));
        return Fail(error, "The receiver's WebSocket connection failed.");
    }
    socket_->text(true);
    return true;
}

bool SecureWebSocketTransport::SendText(const std::string& message, int64_t timeoutMs) {
    if (!IsOpen()) return false;
    std::optional<error_code> done;
    socket_->text(true);
    // The buffer only refers to message. On a time-out Close therefore cancels the write and runs
    // its handler before the caller gets the string back.
    socket_->async_write(asio::buffer(message), [&](error_code e, size_t) { done = e; });
    if (!RunFor(timeoutMs, done)) {
        Close();
        return false;
    }
    return !*done;
}

// Waits for one whole message. A time-out costs the connection, so this cannot be used to poll
// with short waits; the caller must open again after kTimedOut. A binary message is consumed and
// its content dropped, with *message untouched.
CD300Transport::Received SecureWebSocketTransport::Receive(std::string* message, int64_t timeoutMs) {
    if (!IsOpen()) return Received::kError;
    beast::flat_buffer buffer;
    std::optional<error_code> done;
    socket_->async_read(buffer, [&](error_code e, size_t) { done = e; });
    if (!RunFor(timeoutMs, done)) {
        // The read cannot be left pending: the connection ends with it.
        Close();
        return Received::kTimedOut;
    }
    if (*done == websocket::error::closed) {
        Close();
        return Received::kClosed;
    }
    if (*done) return Received::kError;
    if (!socket_->got_text()) return Received::kBinary;
    if (message) *message = beast::buffers_to_string(buffer.data());
    return Received::kText;
}

// Ends the TCP connection directly, without a WebSocket closing handshake, and does nothing when
// there is no socket. The cancelled handlers are run before the reset because they still need the
// stream.
void SecureWebSocketTransport::Close() {
    if (socket_) {
        error_code ec;
        beast::get_lowest_layer(*socket_).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(*socket_).close();
        io_.restart();
        io_.run();
        socket_.reset();
    }
}

}  // namespace

// Colons and spaces are dropped wherever they stand, and any other character that is not a hex
// digit rejects the text. The 64 digits are the 32 bytes of a SHA-256 digest: "ab cd..." becomes
// "AB:CD:...".
std::string NormaliseFingerprint(const std::string& text) {
    std::string hex;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (c != ':' && c != ' ') return {};
    }
    if (hex.size() != 64) return {};
    std::string out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (i) out += ':';
        out += hex.substr(i, 2);
    }
    return out;
}

// Each call gives a new transport that is not connected until its Open succeeds.
std::unique_ptr<CD300Transport> MakeSecureWebSocketTransport() { return std::make_unique<SecureWebSocketTransport>(); }

void RegisterOrbitalD300Receiver() { RegisterOrbitalD300Transport(&MakeSecureWebSocketTransport); }

}  // namespace halvarn
