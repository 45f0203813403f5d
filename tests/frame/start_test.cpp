// The start's first step: the tray's language is chosen before the
// single-instance test, so a launch that finds an instance running has
// chosen it as well.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <thread>

#include "core/server.hpp"
#include "main/app_main.hpp"
#include "utils/locale.hpp"

namespace net = boost::asio;
using tcp = net::ip::tcp;

TEST(Start, TheLanguageIsChosenBeforeTheSingleInstanceTest) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"}) unsetenv(name);
  setenv("LANG", "zh_TW.UTF-8", 1);
  app::utils::locale::reset_for_tests();

  // A running instance's answer on the fixed port.
  net::io_context io;
  tcp::acceptor instance(io);
  instance.open(tcp::v4());
  instance.set_option(tcp::acceptor::reuse_address(true));
  instance.bind({net::ip::make_address("127.0.0.1"), app::core::server::kSingletonPort});
  instance.listen();
  std::thread answer([&] {
    tcp::socket s(io);
    instance.accept(s);
    std::string request;
    net::read_until(s, net::dynamic_buffer(request), "\r\n\r\n");
    const std::string body(app::core::server::kInstanceAnswer);
    net::write(s, net::buffer("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                              "\r\nConnection: close\r\n\r\n" + body));
  });

  bool built = false;
  const int code =
      app::app_main([&](platform::ShellConfig) -> app::Result<std::unique_ptr<platform::Shell>> {
        built = true;
        return app::fail("no shell in this test");
      });
  answer.join();
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(built) << "a second launch builds no shell";
  EXPECT_EQ(app::utils::locale::current_locale(), "zh-TW");
  EXPECT_EQ(app::utils::locale::system_locale(), "zh-TW");
  unsetenv("LANG");
}
