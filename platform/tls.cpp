// platform/tls.cpp - contexts, streams and the handshake loop on OpenSSL.
// Every call clears the thread's error queue first, so a text taken after
// a failure belongs to that failure and not to an older one.
#include "platform/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

namespace platform {

// Owns one SSL_CTX and frees it with the last shared_ptr to it. Copying is deleted because two
// owners would free the same context twice.
class TlsContext {
 public:
  explicit TlsContext(SSL_CTX* ctx) : m_ctx(ctx) {}
  ~TlsContext() { SSL_CTX_free(m_ctx); }
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;
  SSL_CTX* Get() const { return m_ctx; }

 private:
  SSL_CTX* m_ctx;
};

// What a stream owns. The destructor's body frees the SSL object before the context member lets go
// of its share, and SSL_free accepts the null left by a failed SSL_new. The socket is not closed
// here, as SSL_set_fd leaves it to the caller.
struct TlsStream::Impl {
  std::shared_ptr<TlsContext> context;
  SSL* ssl = nullptr;
  // Set by the first Shutdown call, whether or not the alert could be sent.
  bool shutdownSent = false;
  ~Impl() { SSL_free(ssl); }
};

namespace {

// The library's texts of the errors queued on this thread, "; " between.
std::string QueuedErrors() {
  std::string text;
  // ERR_get_error removes what it returns, so this empties the queue and a second call for the
  // same failure would give an empty text.
  while (unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* ctx = SSL_CTX_new(method);
  if (ctx == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  // Writes of part of a buffer are reported as such (the senders loop), and
  // a peer that drops the connection without close_notify reads as closed,
  // as a plain connection would.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  return ctx;
}

// Identifies one state of a file. The change time is included because a rewrite can keep the size
// and set the modification time back. A missing file has only default values, so two looks at it
// compare equal.
struct FileStamp {
  bool exists = false;
  uint64_t device = 0, inode = 0;
  int64_t size = 0, changeSec = 0, changeNsec = 0, modifySec = 0, modifyNsec = 0;
  bool operator==(const FileStamp&) const = default;
};

FileStamp StampOf(const std::string& name) {
  FileStamp stamp;
  struct stat st {};
  // stat follows symbolic links, so pointing a link at another file changes the stamp as well.
  if (::stat(name.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.changeSec = st.st_ctim.tv_sec;
  stamp.changeNsec = st.st_ctim.tv_nsec;
  stamp.modifySec = st.st_mtim.tv_sec;
  stamp.modifyNsec = st.st_mtim.tv_nsec;
  return stamp;
}

// The outcome of one load, together with the stamps it was made for: either a context or, when
// that is null, the error text.
struct CachedContext {
  FileStamp chain, key;
  std::shared_ptr<TlsContext> context;
  std::string error;
};

struct ContextCache {
  std::mutex lock;  // guards entries
  std::map<std::pair<std::string, std::string>, CachedContext> entries;
};

ContextCache& TheCache() {
  static ContextCache* cache = new ContextCache;  // never destroyed: sessions may outlive static teardown
  return *cache;
}

}  // namespace

std::shared_ptr<TlsContext> MakeServerTlsContext(const std::string& chainFile, const std::string& keyFile,
                                                 std::string* error) {
  ERR_clear_error();
  SSL_CTX* raw = NewContext(TLS_server_method());
  if (raw == nullptr) {
    if (error) *error = "the TLS library cannot make a context: " + QueuedErrors();
    return nullptr;
  }
  // Wrapped at once, so each failure return below frees the context.
  auto context = std::make_shared<TlsContext>(raw);
  if (SSL_CTX_use_certificate_chain_file(raw, chainFile.c_str()) != 1) {
    if (error) *error = "the certificate file \"" + chainFile + "\" cannot be used: " + QueuedErrors();
    return nullptr;
  }
  if (SSL_CTX_use_PrivateKey_file(raw, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (error) *error = "the key file \"" + keyFile + "\" cannot be used: " + QueuedErrors();
    return nullptr;
  }
  if (SSL_CTX_check_private_key(raw) != 1) {
    if (error) *error = "the key in \"" + keyFile + "\" does not belong to the certificate in \"" + chainFile + "\"";
    // The message names both files itself, so the library's errors are dropped rather than left on
    // the thread's queue.
    ERR_clear_error();
    return nullptr;
  }
  return context;
}

// Loads the system's trusted certificates only when the peer is to be verified. The expected host
// name is not part of the context, which many streams can share; TlsStream::Client sets it on each
// connection.
std::shared_ptr<TlsContext> MakeClientTlsContext(bool verifyPeer, std::string* error) {
  ERR_clear_error();
  SSL_CTX* raw = NewContext(TLS_client_method());
  if (raw == nullptr) {
    if (error) *error = "the TLS library cannot make a context: " + QueuedErrors();
    return nullptr;
  }
  auto context = std::make_shared<TlsContext>(raw);
  if (verifyPeer) {
    if (SSL_CTX_set_default_verify_paths(raw) != 1) {
      if (error) *error = "the system's trusted certificates cannot be read: " + QueuedErrors();
      return nullptr;
    }
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
  } else {
    SSL_CTX_set_verify(raw, SSL_VERIFY_NONE, nullptr);
  }
  return context;
}

std::shared_ptr<TlsContext> CachedServerTlsContext(const std::string& chainFile, const std::string& keyFile,
                                                   std::string* error) {
  ContextCache& cache = TheCache();
  // Stamped before the files are read. If they are replaced during loading, the entry keeps the
  // older stamp and the next call loads again; stamping afterwards could tie old content to a new
  // stamp.
  const FileStamp chain = StampOf(chainFile);
  const FileStamp key = StampOf(keyFile);
  // Held during loading too, so callers arriving together with equal stamps share one load instead
  // of each making their own.
  std::scoped_lock guard(cache.lock);
  auto found = cache.entries.find({chainFile, keyFile});
  if (found != cache.entries.end() && found->second.chain == chain && found->second.key == key) {
    // Failures are cached as well: the same text is returned, without another load, until one of
    // the two files changes.
    if (error && !found->second.context) *error = found->second.error;
    return found->second.context;
  }
  // Decision: a renewed certificate (files replaced or rewritten) is taken
  // up by the next connection even without SIGHUP; a process that loaded
  // this code as a plug-in has no signal of its own to wait for.
  CachedContext entry;
  entry.chain = chain;
  entry.key = key;
  entry.context = MakeServerTlsContext(chainFile, keyFile, &entry.error);
  if (error && !entry.context) *error = entry.error;
  // Copied before the entry is moved into the map, as the moved-from entry no longer holds the
  // context to return.
  auto context = entry.context;
  // Replaces an outdated entry. Streams made from the old context keep it alive through their own
  // shared_ptr.
  cache.entries[{chainFile, keyFile}] = std::move(entry);
  return context;
}

// Makes the next request load again even when the files' stamps are unchanged. Streams already
// open are not affected, since each holds its own share of its context.
void ForgetServerTlsContexts() {
  ContextCache& cache = TheCache();
  std::scoped_lock guard(cache.lock);
  cache.entries.clear();
}

TlsStream::TlsStream(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

TlsStream::~TlsStream() = default;

// Prepares the server side only; no data is exchanged until Handshake or CompleteHandshake is
// called. Returns null for a null context or when the SSL object cannot be set up.
std::unique_ptr<TlsStream> TlsStream::Server(std::shared_ptr<TlsContext> context, SocketHandle socket) {
  if (!context) return nullptr;
  ERR_clear_error();
  auto impl = std::make_unique<Impl>();
  impl->ssl = SSL_new(context->Get());
  if (impl->ssl == nullptr || SSL_set_fd(impl->ssl, socket) != 1) return nullptr;
  impl->context = std::move(context);
  SSL_set_accept_state(impl->ssl);
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(impl)));
}

std::unique_ptr<TlsStream> TlsStream::Client(std::shared_ptr<TlsContext> context, SocketHandle socket,
                                             const std::string& serverName) {
  if (!context) return nullptr;
  ERR_clear_error();
  auto impl = std::make_unique<Impl>();
  impl->ssl = SSL_new(context->Get());
  if (impl->ssl == nullptr || SSL_set_fd(impl->ssl, socket) != 1) return nullptr;
  if (!serverName.empty()) {
    // SNI takes host names only; a dotted address is still checked below.
    SSL_set_tlsext_host_name(impl->ssl, serverName.c_str());
    if (SSL_CTX_get_verify_mode(context->Get()) & SSL_VERIFY_PEER) SSL_set1_host(impl->ssl, serverName.c_str());
  }
  // Moved only now because the verify mode above is still read through this pointer.
  impl->context = std::move(context);
  SSL_set_connect_state(impl->ssl);
  return std::unique_ptr<TlsStream>(new TlsStream(std::move(impl)));
}

// Turns a failed call's return code into a TlsIo. It has to run directly after that call on the
// same thread, because SSL_get_error also looks at the thread's error queue. The two want results
// are no failures: the caller waits for the socket and repeats the call.
TlsIo TlsStream::Result(int rc, const char* step) {
  switch (SSL_get_error(m_impl->ssl, rc)) {
    case SSL_ERROR_WANT_READ: return TlsIo::kWantRead;
    case SSL_ERROR_WANT_WRITE: return TlsIo::kWantWrite;
    case SSL_ERROR_ZERO_RETURN: return TlsIo::kClosed;
    case SSL_ERROR_SYSCALL: {
      // Saved first, since collecting the texts may change errno.
      const int err = errno;
      const std::string queued = QueuedErrors();
      // Without a library error, a broken pipe, a reset or no errno at all counts as the peer
      // having gone, not as a failure.
      if (queued.empty() && (err == 0 || err == EPIPE || err == ECONNRESET)) return TlsIo::kClosed;
      m_error = std::string(step) + " failed: " + (queued.empty() ? std::string("socket error ") + std::to_string(err) : queued);
      return TlsIo::kFailed;
    }
    default: {
      std::string queued = QueuedErrors();
      const long verify = SSL_get_verify_result(m_impl->ssl);
      // Adds why the certificate was rejected, which the library's general handshake error does
      // not say.
      if (verify != X509_V_OK) queued += std::string(queued.empty() ? "" : "; ") + X509_verify_cert_error_string(verify);
      m_error = std::string(step) + " failed: " + (queued.empty() ? "unknown TLS error" : queued);
      return TlsIo::kFailed;
    }
  }
}

TlsIo TlsStream::Handshake() {
  ERR_clear_error();
  // Cleared so that a zero in Result means this call met no socket error, rather than showing one
  // from earlier work.
  errno = 0;
  const int rc = SSL_do_handshake(m_impl->ssl);
  return rc == 1 ? TlsIo::kDone : Result(rc, "TLS handshake");
}

TlsIo TlsStream::Read(char* buffer, int count, int* got) {
  if (count <= 0) return TlsIo::kFailed;
  ERR_clear_error();
  errno = 0;
  size_t n = 0;
  const int rc = SSL_read_ex(m_impl->ssl, buffer, static_cast<size_t>(count), &n);
  if (rc == 1) {
    *got = static_cast<int>(n);
    return TlsIo::kDone;
  }
  return Result(rc, "TLS read");
}

// *put is written only with kDone and may be less than count: of 40000 bytes, one call may take a
// single record of 16384, and the caller goes on from there.
TlsIo TlsStream::Write(const char* data, int count, int* put) {
  if (count <= 0) {
    *put = 0;
    return TlsIo::kDone;
  }
  ERR_clear_error();
  errno = 0;
  size_t n = 0;
  const int rc = SSL_write_ex(m_impl->ssl, data, static_cast<size_t>(count), &n);
  if (rc == 1) {
    *put = static_cast<int>(n);
    return TlsIo::kDone;
  }
  return Result(rc, "TLS write");
}

// Bytes already decrypted inside OpenSSL no longer make the socket readable, so a caller that
// waits on the socket alone could sleep while data is at hand.
bool TlsStream::HasPending() const { return SSL_pending(m_impl->ssl) > 0; }

void TlsStream::Shutdown() {
  if (m_impl->shutdownSent) return;
  m_impl->shutdownSent = true;
  ERR_clear_error();
  // One try: a socket that cannot take the alert now is being closed anyway.
  if (SSL_is_init_finished(m_impl->ssl)) SSL_shutdown(m_impl->ssl);
  // Drops whatever the single try queued, as its outcome is not reported.
  ERR_clear_error();
}

// Protocol version and cipher with a space between, such as "TLSv1.3 TLS_AES_256_GCM_SHA384".
std::string TlsStream::Description() const {
  const char* cipher = SSL_get_cipher_name(m_impl->ssl);
  return std::string(SSL_get_version(m_impl->ssl)) + " " + (cipher ? cipher : "");
}

// Repeats Handshake, waiting between steps for the direction the last one asked for. The socket
// must be non-blocking, or a step could itself block past the deadline. One step is tried even
// with a timeout of 0.
TlsIo TlsStream::CompleteHandshake(int64_t timeoutMs, bool (*keepWaiting)()) {
  using Clock = std::chrono::steady_clock;
  const SocketHandle socket = SSL_get_fd(m_impl->ssl);
  // One deadline covers the whole handshake; progress in single steps does not extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const TlsIo step = Handshake();
    if (step != TlsIo::kWantRead && step != TlsIo::kWantWrite) return step;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        m_error = "TLS handshake timed out";
        return TlsIo::kFailed;
      }
      if (keepWaiting && !keepWaiting()) {
        m_error = "TLS handshake interrupted";
        return TlsIo::kFailed;
      }
      SocketWaitResult ready;
      // Waits at most a second at a time so that keepWaiting is asked regularly. With 2500 ms and
      // a silent peer the waits are about 1000, 1000 and 500 ms, then the time-out is reported.
      const int w = WaitSocket(socket, step == TlsIo::kWantRead, step == TlsIo::kWantWrite,
                               static_cast<int>(std::min<int64_t>(left, 1000)), &ready);
      if (w < 0) {
        m_error = "TLS handshake failed: socket error " + std::to_string(LastSocketError());
        return TlsIo::kFailed;
      }
      // Only a ready socket leads to another handshake step; a slice that ran out goes back to the
      // deadline and keepWaiting checks.
      if (w > 0) break;
    }
  }
}

}  // namespace platform
