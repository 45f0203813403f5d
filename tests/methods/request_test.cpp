// Reading the page's request description.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "hybrid/serializable_request.hpp"

namespace {

using app::hybrid::read_serializable_request;
using app::hybrid::RequestMethod;

// The six fields the reader requires, with every optional one left out. Tests then remove or
// overwrite one key at a time.
nlohmann::json minimal() {
  return {{"url", "/u"},     {"method", "GET"}, {"crypto", false},
          {"header", false}, {"apiV2", true},   {"native", false}};
}

// Every known key is set, plus an unknown "extra" object that must be skipped. dataBytes covers
// both ends of the byte range.
TEST(SerializableRequest, ReadsEveryField) {
  const auto text = R"({
    "url": "/guest", "baseURL": "https://example.invalid", "method": "HEAD",
    "headers": {"a": "1", "b": "2"}, "dataString": "x=1", "dataBytes": [0, 255],
    "timeout": 3000, "crypto": true, "header": false, "apiV2": true,
    "responseType": "json", "native": true, "extra": {"skipped": [1, 2]}
  })";
  const auto r = read_serializable_request(text);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->url, "/guest");
  EXPECT_EQ(r->base_url, "https://example.invalid");
  EXPECT_EQ(r->method, RequestMethod::head);
  EXPECT_EQ(r->headers, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(r->data_string, "x=1");
  EXPECT_EQ(r->data_bytes, (std::vector<std::uint8_t>{0, 255}));
  EXPECT_EQ(r->timeout, 3000u);
  EXPECT_TRUE(r->crypto);
  EXPECT_FALSE(r->header);
  EXPECT_TRUE(r->api_v2);
  EXPECT_EQ(r->response_type, "json");
  EXPECT_TRUE(r->native);
}

TEST(SerializableRequest, OptionalFieldsMayBeMissingOrNull) {
  auto j = minimal();
  auto r = read_serializable_request(j.dump());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->base_url || r->headers || r->data_string || r->data_bytes || r->timeout ||
               r->response_type);
  // Optional keys set to null must read the same as keys that are absent.
  for (const char* key : {"headers", "dataBytes", "timeout", "baseURL"}) j[key] = nullptr;
  r = read_serializable_request(j.dump());
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_FALSE(r->headers || r->data_bytes || r->timeout || r->base_url);
}

TEST(SerializableRequest, EveryRequiredFieldIsNamedWhenMissing) {
  // For each required field in turn, the error must name the missing key in backticks.
  for (const char* key : {"url", "method", "crypto", "header", "apiV2", "native"}) {
    auto j = minimal();
    j.erase(key);
    const auto r = read_serializable_request(j.dump());
    ASSERT_FALSE(r.has_value()) << key;
    EXPECT_NE(r.error().find(std::string("missing field `") + key + "`"), std::string::npos)
        << r.error();
  }
}

TEST(SerializableRequest, RejectsBadValues) {
  struct Case {
    const char* key;
    nlohmann::json value;
    const char* in_error;
  };
  // Method names are matched case-sensitively, so "get" fails. Booleans reject null and strings,
  // and timeout must be an unsigned integer. A byte above 255 is rejected with the value in the
  // message, and header values must be strings.
  const std::vector<Case> cases{
      {"method", "PUT", "unknown variant `PUT`"}, {"method", "get", "unknown variant `get`"},
      {"method", nullptr, "invalid type: null"},  {"crypto", nullptr, "invalid type: null"},
      {"crypto", "true", "invalid type"},         {"timeout", -1, "invalid"},
      {"timeout", 1.5, "invalid type"},           {"dataBytes", {1, 256}, "256"},
      {"headers", {{"a", 1}}, "invalid type"},    {"url", 5, "invalid type"},
  };
  for (const auto& c : cases) {
    auto j = minimal();
    j[c.key] = c.value;
    const auto r = read_serializable_request(j.dump());
    ASSERT_FALSE(r.has_value()) << c.key << " " << c.value.dump();
    EXPECT_NE(r.error().find(c.in_error), std::string::npos) << r.error();
  }
}

TEST(SerializableRequest, RejectsRepeatsTrailingTextAndOtherKinds) {
  // Duplicate keys, text after the value and a top-level string all fail, as does empty input.
  // Whitespace around the object is accepted.
  EXPECT_FALSE(read_serializable_request(
      R"({"url":"a","url":"b","method":"GET","crypto":true,"header":true,"apiV2":true,"native":true})"));
  EXPECT_FALSE(read_serializable_request(minimal().dump() + " x"));
  EXPECT_FALSE(read_serializable_request("\"text\""));
  EXPECT_FALSE(read_serializable_request(""));
  EXPECT_TRUE(read_serializable_request("  " + minimal().dump() + "\n"));
}

// The array form is positional: url, baseURL, method, headers, dataString, dataBytes, timeout,
// crypto, header, apiV2, responseType, native, with null for absent optionals. A shorter array is
// rejected.
TEST(SerializableRequest, ArrayFormHoldsTwelveValuesInOrder) {
  const auto r = read_serializable_request(
      R"(["/u", null, "POST", {"k": "v"}, "d", null, 5, true, false, true, null, false])");
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->method, RequestMethod::post);
  EXPECT_EQ(r->headers->at("k"), "v");
  EXPECT_EQ(r->data_string, "d");
  EXPECT_EQ(r->timeout, 5u);
  EXPECT_TRUE(r->crypto);
  EXPECT_TRUE(r->api_v2);
  EXPECT_FALSE(read_serializable_request(R"(["/u", null, "POST"])"));
}

}  // namespace
