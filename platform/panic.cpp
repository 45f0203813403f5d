#include "platform/panic.hpp"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <typeinfo>

namespace platform {

namespace {

thread_local std::optional<std::string> current_thread_name;

std::mutex& hook_mutex() {
  static std::mutex m;
  return m;
}

PanicHook& hook() {
  static PanicHook h;
  return h;
}

// The report used until the application installs its own hook.
void default_report(const PanicInfo& info) {
  std::fprintf(stderr, "thread '%s' panicked at '%s', %s:%u\n",
               thread_name().value_or("<unnamed>").c_str(),
               info.message.value_or("Box<Any>").c_str(), info.file.c_str(), info.line);
}

[[noreturn]] void run_panic(PanicInfo info) {
  // A panic inside the hook must not recurse.
  static thread_local bool panicking = false;
  if (!panicking) {
    panicking = true;
    PanicHook h;
    {
      std::lock_guard lock(hook_mutex());
      h = hook();
    }
    if (h) {
      h(info);
    } else {
      default_report(info);
    }
  }
  std::abort();
}

[[noreturn]] void on_terminate() {
  std::optional<std::string> message;
  if (auto e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      message = ex.what();
    } catch (const std::string& s) {
      message = s;
    } catch (const char* s) {
      message = std::string(s);
    } catch (...) {
    }
  } else {
    message = "terminate called without an active exception";
  }
  run_panic(PanicInfo{std::move(message), "<unknown>", 0});
}

}  // namespace

void set_panic_hook(PanicHook h) {
  std::lock_guard lock(hook_mutex());
  hook() = std::move(h);
}

void panic(std::string message, std::source_location where) {
  run_panic(PanicInfo{std::move(message), where.file_name(), where.line()});
}

void panic_opaque(std::source_location where) {
  run_panic(PanicInfo{std::nullopt, where.file_name(), where.line()});
}

void install_terminate_handler() {
  std::set_terminate(on_terminate);
}

void set_thread_name(const std::string& name) {
  current_thread_name = name;
  // The kernel's name of the process's first thread is the process's own
  // name (ps, pgrep, killall): that thread keeps the program's name, and the
  // panic log reads the name kept here. The kernel keeps 15 bytes of it.
  if (::gettid() == ::getpid()) return;
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::optional<std::string> thread_name() {
  return current_thread_name;
}

}  // namespace platform
