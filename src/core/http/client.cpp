#include "core/http/client.hpp"

#include <unistd.h>

#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <map>

#include "platform/log.hpp"

namespace app::core::http {

namespace net = platform::net;
using boost::system::error_code;

namespace {

// One socket libcurl asked us to watch. The descriptor never owns the socket:
// libcurl opens and closes it.
struct Watch {
  net::posix::stream_descriptor descriptor;
  int what = 0;
  bool reading = false;
  bool writing = false;
  bool removed = false;
  explicit Watch(const net::any_io_executor& ex) : descriptor(ex) {}
};

struct Running {
  std::shared_ptr<Easy> easy;
  std::move_only_function<void(CURLcode)> done;
};

}  // namespace

// Everything below runs on the strand: libcurl's multi handle is not
// thread-safe, and its callbacks (ours and the transfers') run inside the
// calls made here.
struct HttpClient::Impl {
  net::strand<net::io_context::executor_type> strand;
  net::steady_timer timer;
  CURLM* multi;
  std::map<curl_socket_t, std::shared_ptr<Watch>> watches;
  std::map<CURL*, Running> running;

  Impl()
      : strand(net::make_strand(platform::Runtime::global().io())),
        timer(strand),
        multi(curl_multi_init()) {
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Impl::on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Impl::on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
  }

  static int on_socket(CURL*, curl_socket_t s, int what, void* self, void*) {
    auto* impl = static_cast<Impl*>(self);
    if (what == CURL_POLL_REMOVE) {
      impl->forget(s);
      return 0;
    }
    auto& watch = impl->watches[s];
    if (!watch) {
      watch = std::make_shared<Watch>(impl->strand);
      error_code ec;
      watch->descriptor.assign(s, ec);
      if (ec) {
        impl->watches.erase(s);
        platform::log::get(kTarget)->error("cannot watch a socket: {}", ec.message());
        return -1;
      }
    }
    watch->what = what;
    impl->arm(watch, s);
    return 0;
  }

  static int on_timer(CURLM*, long timeout_ms, void* self) {
    auto* impl = static_cast<Impl*>(self);
    impl->timer.cancel();
    if (timeout_ms < 0) return 0;
    // Even a zero time-out goes through the timer: libcurl must not be
    // re-entered from its own callback.
    impl->timer.expires_after(std::chrono::milliseconds(timeout_ms));
    impl->timer.async_wait([impl](error_code ec) {
      if (!ec) impl->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  static int on_close(void* self, curl_socket_t s) {
    static_cast<Impl*>(self)->forget(s);
    return ::close(s);
  }

  // One wait per direction that libcurl asked for and that is not pending yet.
  void arm(const std::shared_ptr<Watch>& watch, curl_socket_t s) {
    const auto wait = [&](int poll, bool Watch::*pending,
                          net::posix::descriptor_base::wait_type type, int event) {
      if (!(watch->what & poll) || (*watch).*pending) return;
      (*watch).*pending = true;
      watch->descriptor.async_wait(type, [this, watch, s, pending, event](error_code ec) {
        (*watch).*pending = false;
        ready(watch, s, ec, event);
      });
    };
    wait(CURL_POLL_IN, &Watch::reading, net::posix::descriptor_base::wait_read, CURL_CSELECT_IN);
    wait(CURL_POLL_OUT, &Watch::writing, net::posix::descriptor_base::wait_write, CURL_CSELECT_OUT);
  }

  void ready(const std::shared_ptr<Watch>& watch, curl_socket_t s, error_code ec, int event) {
    if (watch->removed || ec == net::error::operation_aborted) return;
    act(s, ec ? CURL_CSELECT_ERR : event);
    if (!watch->removed) arm(watch, s);
  }

  void forget(curl_socket_t s) {
    auto it = watches.find(s);
    if (it == watches.end()) return;
    it->second->removed = true;
    (void)it->second->descriptor.release();
    watches.erase(it);
  }

  void act(curl_socket_t s, int events) {
    int still_running = 0;
    curl_multi_socket_action(multi, s, events, &still_running);
    finish();
  }

  void finish() {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      CURL* easy = msg->easy_handle;
      const CURLcode result = msg->data.result;
      curl_multi_remove_handle(multi, easy);
      auto it = running.find(easy);
      if (it == running.end()) continue;
      auto entry = std::move(it->second);
      running.erase(it);
      entry.done(result);
    }
  }
};

HttpClient& HttpClient::global() {
  static HttpClient* client = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return new HttpClient;
  }();
  return *client;
}

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}

void HttpClient::post(std::move_only_function<void()> fn) {
  net::post(impl_->strand, std::move(fn));
}

void HttpClient::start(std::shared_ptr<Easy> easy, std::move_only_function<void(CURLcode)> done) {
  post([impl = impl_.get(), easy = std::move(easy), done = std::move(done)]() mutable {
    CURL* handle = easy->get();
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &Impl::on_close);
    curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, impl);
    if (curl_multi_add_handle(impl->multi, handle) != CURLM_OK) {
      done(CURLE_FAILED_INIT);
      return;
    }
    impl->running.emplace(handle, Running{std::move(easy), std::move(done)});
  });
}

void HttpClient::resume(std::shared_ptr<Easy> easy) {
  post([impl = impl_.get(), easy = std::move(easy)] {
    if (!impl->running.contains(easy->get())) return;
    curl_easy_pause(easy->get(), CURLPAUSE_CONT);
    impl->finish();
  });
}

void HttpClient::cancel(std::shared_ptr<Easy> easy) {
  post([impl = impl_.get(), easy = std::move(easy)] {
    auto it = impl->running.find(easy->get());
    if (it == impl->running.end()) return;
    curl_multi_remove_handle(impl->multi, easy->get());
    // The entry holds `easy` too; the handle is freed after this step.
    impl->running.erase(it);
  });
}

Easy::Easy() {
  (void)HttpClient::global();
  easy_ = curl_easy_init();
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_);
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
}

Easy::~Easy() {
  // The handle may still be known to the multi handle's connection cache
  // bookkeeping: free it where the multi handle is used.
  try {
    HttpClient::global().post([easy = easy_, mime = mime_, headers = headers_] {
      curl_easy_cleanup(easy);
      curl_mime_free(mime);
      curl_slist_free_all(headers);
    });
  } catch (...) {
    // Out of memory for the posted task: the handles are left behind rather
    // than ending the process from a destructor.
  }
}

curl_mime* Easy::mime() {
  if (!mime_) mime_ = curl_mime_init(easy_);
  return mime_;
}

void Easy::add_header(const std::string& line) {
  headers_ = curl_slist_append(headers_, line.c_str());
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
}

std::string Easy::error_text(CURLcode code) const {
  if (error_[0] != '\0') return error_;
  return curl_easy_strerror(code);
}

}  // namespace app::core::http
