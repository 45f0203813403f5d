// The stand-in page in the real application's window, at the smallest size
// the window is fitted to (an 800x600 screen) and at a common larger one:
// nothing scrolls sideways, no text overflows its box, every control lies
// inside the window. A picture of each size is kept in the test's build
// folder for a person to look at.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "app_session.hpp"

namespace {

using namespace std::chrono_literals;

// The test's display without a screen number: ":101" of ":101.0".
std::string display_base() {
  const char* display = ::getenv("DISPLAY");
  std::string base = display == nullptr ? "" : display;
  const auto colon = base.rfind(':');
  const auto dot = base.find('.', colon == std::string::npos ? 0 : colon);
  return dot == std::string::npos ? base : base.substr(0, dot);
}

TEST(PageFit, ThePageFitsTheWindowOnTheSmallestAndALargeScreen) {
  struct Case {
    const char* screen;
    int number;  // of the display's screens (tests/page_e2e/CMakeLists.txt)
    int width;   // of the fitted window
  };
  // 800x600: 492 px available, 375 x 492 / 778 = 237 px wide; 1440x900: the
  // configured 375.
  const Case cases[] = {{"800x600", 0, 237}, {"1440x900", 1, 375}};
  const auto base = display_base();
  ASSERT_FALSE(base.empty()) << "no DISPLAY";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    e2e::AppSession app(e2e::app_program(), {},
                        {"DISPLAY=" + base + "." + std::to_string(c.number)});
    ASSERT_TRUE(app.started());
    const auto facts = app.run_check("fit", 150s);
    ASSERT_TRUE(facts.contains("problems")) << facts.dump();
    std::cout << c.screen << ": " << facts["innerWidth"] << "x" << facts["innerHeight"]
              << " px, picture " << facts["file"].get<std::string>() << "\n";
    EXPECT_EQ(facts["innerWidth"], c.width);
    EXPECT_LE(facts["scrollWidth"], facts["clientWidth"]);
    EXPECT_EQ(facts["problems"], nlohmann::json::array()) << facts["problems"].dump(1);
    EXPECT_GT(facts["tabs"], 1) << "every tab is measured";
    EXPECT_TRUE(app.running()) << app.output();
  }
}

}  // namespace
