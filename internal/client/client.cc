// SPDX-License-Identifier: Apache-2.0

#include "client/client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <vector>

#include "base/json_writer.h"
#include "base/mutex.h"
#include "base/strings.h"
#include "base/thread_annotations.h"
#include "json/json.h"
#include "jws/jws.h"
#include "jws/openssl.h"

namespace client {

namespace {

// The fingerprint of the certificate the peer of `easy`'s live connection
// presented; empty when there is none. Asked while the connection is in use,
// so that it is right for reused connections too, which have no handshake.
std::string peerFingerprint(CURL* easy) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr) {
    return std::string();
  }
  X509* cert = SSL_get0_peer_certificate(static_cast<SSL*>(info->internals));
  if (cert == nullptr) return std::string();
  const base::Result<std::string> der = jws::DerOf(cert);
  return der.ok() ? jws::Fingerprint(*der) : std::string();
}

}  // namespace

// The handles a client reuses, and what they share. The types are nested
// here rather than in the file's anonymous namespace: GCC warns of a class
// of the header holding such types once this file is compiled inside
// another, as unity builds do.
struct Client::Pool {
  // The easy handles share TLS sessions and DNS answers. Connections are
  // not shared through the share interface: libcurl's shared connection
  // cache is not safe across threads; each pooled handle keeps its own
  // instead.
  class Share {
   public:
    Share() : share_(curl_share_init()) {
      curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
      curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
      curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
      curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~Share() { curl_share_cleanup(share_); }
    CURLSH* get() const { return share_; }

   private:
    // libcurl locks in one call and unlocks in another, which no scope can
    // tell the analysis.
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self)
        NO_THREAD_SAFETY_ANALYSIS {
      static_cast<Share*>(self)->mutexes_[static_cast<size_t>(data) % kLocks].Lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) NO_THREAD_SAFETY_ANALYSIS {
      static_cast<Share*>(self)->mutexes_[static_cast<size_t>(data) % kLocks].Unlock();
    }

    static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;
    CURLSH* share_;
    std::array<base::Mutex, kLocks> mutexes_;
  };

  // One reusable transfer: a multi handle (which owns the connection cache
  // the transfer reuses) with its one easy handle. The multi handle is what
  // lets a cancellation wake a transfer at once (curl_multi_wakeup).
  struct Handle {
    CURLM* multi = curl_multi_init();
    CURL* easy = curl_easy_init();
    ~Handle() {
      curl_easy_cleanup(easy);
      curl_multi_cleanup(multi);
    }
  };

  static constexpr size_t kMaxIdleHandles = 16;

  Share share;

  std::unique_ptr<Handle> take() {
    {
      base::MutexLock lock(&mu);
      if (!idle.empty()) {
        auto handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    return std::make_unique<Handle>();
  }
  void give(std::unique_ptr<Handle> handle) {
    base::MutexLock lock(&mu);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
  }

 private:
  base::Mutex mu;
  std::vector<std::unique_ptr<Handle>> idle GUARDED_BY(mu);  // most recent last
};

// One request and what came back.
struct Client::Exchange {
  // The request.
  std::string url;
  std::string body;  // POST when not empty or `post`
  bool post = false;
  std::vector<std::string> headers;
  size_t read_limit = 0;

  // The answer.
  std::string status_line;  // "400 Bad Request"
  int status = 0;
  bool headers_done = false;  // the final answer's header has arrived
  std::string node_label;
  std::string fingerprint;
  std::string answer;
  bool answer_cut = false;  // more than read_limit bytes came
  CURL* easy = nullptr;

  static size_t onHeader(char* data, size_t size, size_t count, void* self) {
    auto* exchange = static_cast<Exchange*>(self);
    const std::string_view line(data, size * count);
    exchange->header(line);
    return size * count;
  }

  void header(std::string_view line) {
    const std::string_view text = base::TrimSpace(line);
    if (line.rfind("HTTP/", 0) == 0) {
      // A new answer begins (after an interim 1xx one): forget the last.
      const size_t space = text.find(' ');
      status_line = space == std::string_view::npos
                        ? std::string()
                        : std::string(base::TrimSpace(text.substr(space + 1)));
      status = std::atoi(status_line.c_str());
      node_label.clear();
      if (fingerprint.empty()) fingerprint = peerFingerprint(easy);
      return;
    }
    if (text.empty()) {
      if (status >= 200) headers_done = true;
      return;
    }
    const size_t colon = text.find(':');
    if (colon != std::string_view::npos && node_label.empty() &&
        base::EqualsIgnoringAsciiCase(base::TrimSpace(text.substr(0, colon)), "X-QARV-Node")) {
      node_label = std::string(base::TrimSpace(text.substr(colon + 1)));
    }
  }

  static size_t onBody(char* data, size_t size, size_t count, void* self) {
    auto* exchange = static_cast<Exchange*>(self);
    const size_t n = size * count;
    const size_t room = exchange->read_limit - exchange->answer.size();
    exchange->answer.append(data, std::min(n, room));
    if (n > room) {
      // Stop reading here; returning short ends the transfer.
      exchange->answer_cut = true;
      return 0;
    }
    return n;
  }
};

Client::Client(bool insecure_peers, std::string advertise, std::string node_label)
    : insecure_peers_(insecure_peers),
      advertise_(std::move(advertise)),
      node_label_(std::move(node_label)),
      pool_(std::make_unique<Pool>()) {}

Client::~Client() = default;

std::unique_ptr<Client> Client::New(bool insecure_peers, std::string advertise,
                                    std::string node_label) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  return std::unique_ptr<Client>(
      new Client(insecure_peers, std::move(advertise), std::move(node_label)));
}

base::Result<std::string> endpoint(std::string_view address, std::string_view path) {
  const std::string_view trimmed = base::TrimSpace(address);
  if (trimmed.empty()) return base::Status::Error("client: no peer address given");
  std::string url = "https://";
  url += trimmed;
  url += path;
  return url;
}

namespace {

// The URL as libcurl would take it, or the reason it would not.
base::Status checkURL(const std::string& url) {
  CURLU* parsed = curl_url();
  const CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  curl_url_cleanup(parsed);
  if (code != CURLUE_OK) return base::Status::Error(curl_url_strerror(code));
  return base::Status();
}

}  // namespace

base::Status Client::perform(const base::Context& context, Exchange& exchange) const {
  if (base::Status err = context.Err(); !err.ok()) return err;

  std::unique_ptr<Pool::Handle> handle = pool_->take();
  CURL* easy = handle->easy;
  // Resetting keeps the handle's connections and TLS sessions.
  curl_easy_reset(easy);
  exchange.easy = easy;

  long timeout_ms = std::chrono::duration_cast<std::chrono::milliseconds>(kExchangeTimeout).count();
  // Set when the caller's deadline comes before the client's own limit, so
  // that libcurl's time-out is then reported as the caller's.
  bool caller_deadline = false;
  if (auto deadline = context.Deadline()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - base::Context::Clock::now());
    if (left.count() < timeout_ms) {
      caller_deadline = true;
      timeout_ms = std::max<long>(static_cast<long>(left.count()), 1);
    }
  }

  curl_slist* headers = nullptr;
  for (const std::string& header : exchange.headers) headers = curl_slist_append(headers, header.c_str());
  char error_text[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_URL, exchange.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(easy, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, insecure_peers_ ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, insecure_peers_ ? 0L : 2L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_SHARE, pool_->share.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Exchange::onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Exchange::onBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &exchange);
  if (exchange.post) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, exchange.body.data());
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(exchange.body.size()));
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  }

  CURLM* multi = handle->multi;
  curl_multi_add_handle(multi, easy);
  CURLcode outcome = CURLE_OK;
  bool cancelled = false;
  {
    std::shared_ptr<void> wake = context.OnCancel([multi] { curl_multi_wakeup(multi); });
    int running = 1;
    while (true) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        outcome = CURLE_FAILED_INIT;
        break;
      }
      if (running == 0) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
          if (message->msg == CURLMSG_DONE) outcome = message->data.result;
        }
        break;
      }
      if (context.Done()) {
        cancelled = true;
        break;
      }
      // Waits for the sockets, libcurl's own timers or a wakeup from the
      // cancellation above, whichever comes first.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  curl_multi_remove_handle(multi, easy);
  curl_slist_free_all(headers);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(easy, CURLOPT_SHARE, nullptr);
  exchange.easy = nullptr;

  if (cancelled) {
    // The connection was left mid-exchange; a handle that kept it could not
    // reuse it, so the handle is dropped with it.
    return context.Err();
  }
  pool_->give(std::move(handle));

  if (outcome == CURLE_OK || (outcome == CURLE_WRITE_ERROR && exchange.answer_cut)) {
    return base::Status();
  }
  // A limit of the caller's context that ended the exchange is reported as
  // the context's own error.
  if (base::Status err = context.Err(); !err.ok()) return err;
  if (outcome == CURLE_OPERATION_TIMEDOUT && caller_deadline) {
    return base::Status::Of(base::kErrDeadlineExceeded);
  }
  std::string text = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(outcome);
  return base::Status::Error(std::move(text));
}

std::pair<SendResult, base::Status> Client::Send(const base::Context& context,
                                                 std::string_view address,
                                                 std::string_view token) const {
  base::Result<std::string> url = endpoint(address, "/qarv");
  if (!url.ok()) return {SendResult(), url.status()};
  if (base::Status bad = checkURL(*url); !bad.ok()) {
    return {SendResult(), bad.Wrap("client: build request")};
  }

  Exchange exchange;
  exchange.url = std::move(url).value();
  exchange.post = true;
  exchange.body = std::string(token);
  exchange.read_limit = kSendAnswerLimit;
  exchange.headers.push_back("Content-Type: application/jwt");
  // libcurl would otherwise wait for "100 Continue" before sending a body
  // of more than a kilobyte, which every token is.
  exchange.headers.push_back("Expect:");
  if (!advertise_.empty()) exchange.headers.push_back("X-QARV-From: " + advertise_);
  if (!node_label_.empty()) exchange.headers.push_back("X-QARV-Node: " + node_label_);

  const std::string where(address);
  base::Status sent = perform(context, exchange);
  if (!exchange.headers_done) {
    if (sent.ok()) sent = base::Status::Error("the connection closed before an answer");
    return {SendResult(), sent.Wrap("client: send to " + where)};
  }
  // The answer is in; a failure while reading its body does not matter.
  SendResult result;
  result.status = exchange.status;
  result.node_label = exchange.node_label;
  result.cert_fingerprint = exchange.fingerprint;
  if (result.OK()) return {result, base::Status()};
  return {result, base::Status::Error("client: " + where + " rejected the frame: " + exchange.status_line)};
}

namespace {

// Decodes one JSON object into an Identity, as strictly as a typed decoder
// would: nothing before or after it, each listed key a string (or null,
// which leaves its field empty), other keys ignored.
base::Status decodeIdentity(std::string_view text, Identity& out) {
  const std::pair<std::string_view, std::string*> fields[] = {
      {"node_type", &out.node_type}, {"node_id", &out.node_id},
      {"label", &out.label},         {"advertise", &out.advertise},
      {"public_key_pem", &out.public_key_pem}, {"kid", &out.kid},
      {"fingerprint", &out.fingerprint},       {"alg", &out.alg},
  };
  base::Status decoded = json::ReadDocument(text, [&](json::ondemand::document& document) {
    json::ondemand::object object;
    if (document.get_object().get(object)) {
      return base::Status::Error("cannot unmarshal a non-object value into an identity");
    }
    base::Status read;
    const simdjson::error_code error =
        json::ReadMembers(object, [&](std::string_view key, json::ondemand::value value) {
          for (const auto& [name, field] : fields) {
            if (key != name) continue;
            json::ondemand::json_type type;
            if (auto error = value.type().get(type)) return error;
            if (type == json::ondemand::json_type::null) break;
            if (type != json::ondemand::json_type::string) {
              read = base::Status::Error("cannot unmarshal a non-text value into field " +
                                         base::QuoteJson(name));
              return simdjson::INCORRECT_TYPE;
            }
            if (auto error = json::ReadText(value, *field)) return error;
          }
          return simdjson::SUCCESS;
        });
    if (!read.ok()) return read;
    return error ? json::Error(error) : base::Status::Ok();
  });
  return decoded.Wrap("json");
}

}  // namespace

std::pair<Identity, base::Status> Client::FetchIdentity(const base::Context& context,
                                                        std::string_view address) const {
  base::Result<std::string> url = endpoint(address, "/api/identity");
  if (!url.ok()) return {Identity(), url.status()};
  if (base::Status bad = checkURL(*url); !bad.ok()) return {Identity(), bad.Wrap("client: build request")};

  Exchange exchange;
  exchange.url = std::move(url).value();
  exchange.read_limit = kIdentityLimit;

  const std::string where(address);
  base::Status fetched = perform(context, exchange);
  if (!exchange.headers_done) {
    if (fetched.ok()) fetched = base::Status::Error("the connection closed before an answer");
    return {Identity(), fetched.Wrap("client: fetch identity from " + where)};
  }
  if (exchange.status != 200) {
    return {Identity(), base::Status::Error("client: " + where + " answered " + exchange.status_line)};
  }
  if (!fetched.ok()) return {Identity(), fetched.Wrap("client: read identity from " + where)};

  Identity identity;
  if (base::Status decoded = decodeIdentity(base::TrimSpace(exchange.answer), identity);
      !decoded.ok()) {
    return {Identity(), decoded.Wrap("client: " + where + " did not return a QARV identity")};
  }
  if (identity.public_key_pem.empty()) {
    return {identity, base::Status::Error("client: " + where + " published no public key")};
  }
  return {identity, base::Status()};
}

}  // namespace client
