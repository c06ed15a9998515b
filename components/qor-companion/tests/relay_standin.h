/*
 * Runs a small WebSocket server on one background thread, while test threads drive it through
 * blocking calls. Each accepted socket passes from accept_loop to serve, which applies the mode
 * and TLS, and then to run, which does the upgrade and moves messages. Incoming texts of all
 * connections go into one queue that next_text drains; outgoing ones go through a queue per
 * connection, of which the newest is the one send and close_newest use. State shared between the
 * two sides is guarded by mutex_, and cv_ wakes the waiting calls.
 */
#pragma once

// A stand-in for the companion relay on 127.0.0.1 (port 0), plain or TLS under a certificate
// authority made for this run. It records what the desk sends, sends what a test asks, and can
// stall the handshake, go deaf after it (no reads, so no pongs), or close.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qor/base/async_queue.h"

namespace qor::companion::testing {

namespace standin {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
// Makes an await return its error code in a tuple instead of throwing, so a dropped connection
// ends a coroutine by a plain check.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

inline std::string pem_of(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The bytes belong to the BIO, so they are copied out before it is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}
inline std::string pem_of(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase: the key is written unencrypted, so it loads without a password
  // callback.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}
inline void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  // X509_add_ext stores a copy, which is why the extension is freed here; -1 appends it after
  // those already present.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}
// A null issuer gives a self-signed certificate: its own name and key then stand in for the
// issuer's. The caller owns the result and frees it.
inline X509* make_cert(EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, const char* cn, bool ca,
                       long serial) {
  X509* cert = X509_new();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600 * 24);
  X509_set_pubkey(cert, key);
  // This points into the certificate, so adding the entry edits the subject in place and there is
  // nothing to free.
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  // The name is copied, so for a self-signed certificate the subject must be filled in before
  // this.
  X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : cert;
  if (ca) {
    add_ext(cert, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // Clients check the host against these names, so a TLS url() built for another host fails
    // verification.
    add_ext(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  // Signing comes last because the signature covers every field and extension set above.
  X509_sign(cert, issuer_key ? issuer_key : key, EVP_sha256());
  return cert;
}

// A CA and a leaf for localhost and 127.0.0.1, made for this run.
struct TestCertificates {
  std::string ca_pem, leaf_pem, leaf_key_pem;
  TestCertificates() {
    EVP_PKEY* ca_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    EVP_PKEY* leaf_key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    X509* ca = make_cert(ca_key, nullptr, nullptr, "relay test authority", true, 1);
    X509* leaf = make_cert(leaf_key, ca, ca_key, "localhost", false, 2);
    ca_pem = pem_of(ca);
    leaf_pem = pem_of(leaf);
    leaf_key_pem = pem_of(leaf_key);
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(leaf_key);
  }
};
}  // namespace standin

class RelayStandIn {
 public:
  // serve reads the mode once per connection, so a change applies to connections taken afterwards,
  // not to those already open.
  enum class Mode { normal, stall_handshake, deaf, close_after_hello };

  // Port 0 takes a free one; a given port lets a restarted stand-in answer at the old address.
  explicit RelayStandIn(bool tls = false, unsigned short port = 0)
      : tls_(tls), acceptor_(io_, {standin::asio::ip::make_address("127.0.0.1"), port}) {
    if (tls_) {
      tls_context_.use_certificate_chain(standin::asio::buffer(certs_.leaf_pem));
      tls_context_.use_private_key(standin::asio::buffer(certs_.leaf_key_pem),
                                   standin::asio::ssl::context::pem);
    }
    // Spawned before the thread starts: run() returns at once when the context has no work.
    standin::asio::co_spawn(io_, accept_loop(), standin::asio::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  ~RelayStandIn() {
    // Makes run() return without waiting for open connections; the join then ensures that no
    // handler is running while the members are destroyed.
    io_.stop();
    thread_.join();
  }

  std::string url(const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "wss://" : "ws://") + host + ":" +
           std::to_string(acceptor_.local_endpoint().port()) + "/companion";
  }
  const std::string& ca_pem() const { return certs_.ca_pem; }

  void set_mode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
  }

  // The next text the desk sent (any connection), waiting up to `wait`.
  std::optional<std::string> next_text(std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // Texts stay queued after their connection ends, so one may come from an earlier connection;
    // nullopt means that none came in time.
    if (!cv_.wait_for(lock, wait, [&] { return !texts_.empty(); })) return std::nullopt;
    std::string text = std::move(texts_.front());
    texts_.pop_front();
    return text;
  }
  // Sends a text (or a binary frame) to the newest connection.
  void send(std::string text, bool binary = false) {
    std::lock_guard lock(mutex_);
    // Before the first completed handshake there is no queue, and the text is dropped silently.
    if (outgoing_) outgoing_->push(Out{std::move(text), binary});
  }
  // Closes the newest connection with a close frame.
  void close_newest() {
    std::lock_guard lock(mutex_);
    // The close takes its turn in the same queue, so texts pushed earlier are written first.
    if (outgoing_) outgoing_->push(Out{"", false, true});
  }
  // Waits until `count` handshakes have completed.
  bool wait_connections(int count, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The count never goes down, so waiting for 2 after a first connection waits for the
    // reconnect.
    return cv_.wait_for(lock, wait, [&] { return connections_ >= count; });
  }
  // Waits until `count` connections have been taken, handshake or not.
  bool wait_accepted(int count, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, wait, [&] { return accepted_ >= count; });
  }
  int connections() {
    std::lock_guard lock(mutex_);
    return connections_;
  }
  std::string last_request() {
    std::lock_guard lock(mutex_);
    return last_request_;
  }

 private:
  struct Out {
    std::string text;
    bool binary = false;
    bool close = false;
  };

  standin::asio::awaitable<void> accept_loop() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(standin::kTuple);
      if (ec) co_return;
      {
        std::lock_guard lock(mutex_);
        // Counted before any handshake, so wait_accepted also works for stalled connections, which
        // never reach connections_.
        ++accepted_;
      }
      cv_.notify_all();
      standin::asio::co_spawn(io_, serve(std::move(socket)), standin::asio::detached);
    }
  }

  standin::asio::awaitable<void> serve(standin::tcp::socket socket) {
    Mode mode;
    {
      std::lock_guard lock(mutex_);
      mode = mode_;
    }
    if (mode == Mode::stall_handshake) {
      // Holds the connection open and says nothing until the desk gives up.
      char bytes[512];
      for (;;) {
        // Reading and discarding is how the other side's departure is noticed: the read then fails
        // and the socket closes.
        auto [ec, n] =
            co_await socket.async_read_some(standin::asio::buffer(bytes), standin::kTuple);
        if (ec) co_return;
      }
    }
    if (tls_) {
      standin::websocket::stream<standin::beast::ssl_stream<standin::beast::tcp_stream>> ws(
          std::move(socket), tls_context_);
      auto [ec] = co_await ws.next_layer().async_handshake(standin::asio::ssl::stream_base::server,
                                                           standin::kTuple);
      if (!ec) co_await run(ws, mode);
    } else {
      standin::websocket::stream<standin::beast::tcp_stream> ws(std::move(socket));
      co_await run(ws, mode);
    }
  }

  template <class Ws>
  standin::asio::awaitable<void> run(Ws& ws, Mode mode) {
    standin::beast::flat_buffer buffer;
    standin::beast::http::request<standin::beast::http::string_body> request;
    // The upgrade request is read here rather than by async_accept, so that its request line and
    // headers can be kept for last_request.
    auto [hec, hn] = co_await standin::beast::http::async_read(ws.next_layer(), buffer, request,
                                                               standin::kTuple);
    if (hec) co_return;
    auto [aec] = co_await ws.async_accept(request, standin::kTuple);
    if (aec) co_return;
    auto outgoing = std::make_shared<base::AsyncQueue<Out>>(io_.get_executor(), false);
    {
      std::lock_guard lock(mutex_);
      std::ostringstream head;
      head << request.base();
      last_request_ = head.str();
      ++connections_;
      // Lets the replaced connection's writer finish. Its read loop goes on, so its texts still
      // arrive in texts_.
      if (outgoing_) outgoing_->close();
      outgoing_ = outgoing;
    }
    cv_.notify_all();
    bool done = false;
    // The writer runs beside the read loop and holds references to ws and done, which live in this
    // coroutine's frame. A plain bool is enough because a single thread runs io_.
    standin::asio::co_spawn(
        io_,
        [&ws, outgoing, &done]() -> standin::asio::awaitable<void> {
          while (auto out = co_await outgoing->next()) {
            if (out->close) {
              co_await ws.async_close(standin::websocket::close_code::normal, standin::kTuple);
              break;
            }
            // The setting stays on the stream from one message to the next, so it is set before
            // each write.
            ws.binary(out->binary);
            co_await ws.async_write(standin::asio::buffer(out->text), standin::kTuple);
          }
          done = true;
        },
        standin::asio::detached);
    standin::beast::flat_buffer in;
    // The opening message is read and recorded in deaf mode too; the silence begins with the
    // second pass.
    for (bool first = true;; first = false) {
      if (!first && mode == Mode::deaf) {
        // Reads nothing more, so the desk's pings go unanswered; waits for the desk to leave.
        standin::asio::steady_timer forever(io_, std::chrono::hours(1));
        co_await forever.async_wait(standin::kTuple);
        break;
      }
      auto [ec, n] = co_await ws.async_read(in, standin::kTuple);
      if (ec) break;
      {
        std::lock_guard lock(mutex_);
        texts_.push_back(standin::beast::buffers_to_string(in.data()));
      }
      cv_.notify_all();
      // Without this the next read would append to the old bytes, and the next text would begin
      // with this one.
      in.consume(in.size());
      if (first && mode == Mode::close_after_hello) {
        co_await ws.async_close(standin::websocket::close_code::normal, standin::kTuple);
        break;
      }
    }
    outgoing->close();
    // Returning while the writer still runs would leave it with dangling references, so this polls
    // every 5 ms until it has ended.
    while (!done) {
      standin::asio::steady_timer tick(io_, std::chrono::milliseconds(5));
      co_await tick.async_wait(standin::kTuple);
    }
  }

  bool tls_;
  standin::TestCertificates certs_;
  // Declared before acceptor_, which is constructed from it; members are initialised in
  // declaration order.
  standin::asio::io_context io_;
  standin::asio::ssl::context tls_context_{standin::asio::ssl::context::tls_server};
  standin::tcp::acceptor acceptor_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  Mode mode_ = Mode::normal;
  std::deque<std::string> texts_;
  // Null until a first handshake completes, then the queue of the newest connection; run shares
  // ownership, so replacing it here does not destroy a queue in use.
  std::shared_ptr<base::AsyncQueue<Out>> outgoing_;
  int connections_ = 0;
  int accepted_ = 0;
  std::string last_request_;
};

}  // namespace qor::companion::testing
