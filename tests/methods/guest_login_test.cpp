// The signed guest-login body: decrypted with the test key, every field is
// checked against values computed here on their own.

#include "hybrid/guest_login.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "decrypt.hpp"
#include "hybrid/secure_json.hpp"
#include "names_file.hpp"

namespace {

using app::hybrid::SecureName;
using methods_test::plain_name;

// Builds the hex digest here with OpenSSL's one-shot EVP_Digest rather than app::hybrid::md5_hex,
// so the body checks don't depend on the code under test. Each byte becomes two lowercase hex
// digits.
std::string md5(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
  std::string out;
  char hex[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(hex, sizeof hex, "%02x", digest[i]);
    out += hex;
  }
  return out;
}

// Headers under the names the page sends, with distinct values.
std::map<std::string, std::string> full_headers() {
  // The hardware id holds a space and a slash, so the test would notice if a value were escaped
  // before hashing or signing.
  return {
      {plain_name(SecureName::TerminalHeader), "desktop"},
      {plain_name(SecureName::OaidHeader), "oa-1"},
      {plain_name(SecureName::MachineCodeHeader), "MC-0042"},
      {plain_name(SecureName::HardwareIdHeader), "HW 7/9"},
      {plain_name(SecureName::BrandHeader), "Acme"},
      {plain_name(SecureName::ModelHeader), "X1"},
      {plain_name(SecureName::OsVersionHeader), "Darwin 23.6.0"},
      {plain_name(SecureName::OsUsernameHeader), "anna"},
      {plain_name(SecureName::TimestampHeader), "1700000000000"},
  };
}

// Sets crypto, header and native on every request. Only the headers vary between tests, and some
// tests add dataString to the result.
nlohmann::json request(const std::map<std::string, std::string>& headers) {
  return {{"url", "/guest/login"}, {"method", "POST"}, {"headers", headers}, {"crypto", true},
          {"header", true},        {"apiV2", false},   {"native", true}};
}

// The decrypted body split into its fields, in order.
std::vector<std::pair<std::string, std::string>> body_fields(const std::string& result_json) {
  // The encrypted result is a JSON byte list, and decrypting it with the test key gives the plain
  // body text.
  const auto plain = methods_test::test_decrypt(methods_test::bytes_of_json(result_json));
  const std::string body(plain.begin(), plain.end());
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t start = 0;
  // The loop runs while start is at most the size, so an empty body still yields one entry.
  while (start <= body.size()) {
    auto end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const auto pair = body.substr(start, end - start);
    const auto eq = pair.find('=');
    out.emplace_back(pair.substr(0, eq), pair.substr(eq + 1));
    start = end + 1;
  }
  return out;
}

// A failure is reported through EXPECT and "[]" is returned, so value() is never called on an
// error.
std::string encrypt(const nlohmann::json& req) {
  auto result = app::hybrid::encrypt_guest_login_body_json(req.dump());
  EXPECT_TRUE(result.has_value()) << result.error();
  return result.value_or("[]");
}

// The labels and order the service checks the signature with.
std::string expected_signature(const std::map<std::string, std::string>& h,
                               const std::string& once) {
  // A missing header counts as empty text, so a partial header map still signs over all nine
  // labels.
  const auto v = [&](SecureName n) {
    auto it = h.find(plain_name(n));
    return it == h.end() ? std::string() : it->second;
  };
  // Labels and values are joined without separators, with the number last and hwid placed before
  // mcode. For example, with only machine code "only" the input is
  // term=oa=hwid=mcode=onlybrd=mdl=osv=osu=ts= followed by the number.
  return md5("term=" + v(SecureName::TerminalHeader) + "oa=" + v(SecureName::OaidHeader) + "hwid=" +
             v(SecureName::HardwareIdHeader) + "mcode=" + v(SecureName::MachineCodeHeader) +
             "brd=" + v(SecureName::BrandHeader) + "mdl=" + v(SecureName::ModelHeader) +
             "osv=" + v(SecureName::OsVersionHeader) + "osu=" + v(SecureName::OsUsernameHeader) +
             "ts=" + v(SecureName::TimestampHeader) + once);
}

// The body must have exactly three fields in this order. The number is random, so it is read back
// from the body and used to rebuild the expected signature.
TEST(GuestLoginBody, CarriesDeviceHashNumberAndSignature) {
  const auto headers = full_headers();
  const auto fields = body_fields(encrypt(request(headers)));
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].first, plain_name(SecureName::DeviceHashField));
  // The device hash is the MD5 of the hardware id when that header is present and non-empty.
  EXPECT_EQ(fields[0].second, md5("HW 7/9"));
  EXPECT_EQ(fields[1].first, plain_name(SecureName::NonceField));
  const std::string once = fields[1].second;
  EXPECT_EQ(fields[2].first, plain_name(SecureName::SignatureField));
  EXPECT_EQ(fields[2].second, expected_signature(headers, once));
}

// An empty hardware id makes the device hash fall back to the MD5 of the machine code. The
// signature still covers the empty hardware id.
TEST(GuestLoginBody, DeviceHashFallsBackToMachineCode) {
  auto headers = full_headers();
  headers[plain_name(SecureName::HardwareIdHeader)] = "";
  auto fields = body_fields(encrypt(request(headers)));
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].second, md5("MC-0042"));
  EXPECT_EQ(fields[2].second, expected_signature(headers, fields[1].second));

  // Removing the key must behave the same as an empty value.
  headers.erase(plain_name(SecureName::HardwareIdHeader));
  fields = body_fields(encrypt(request(headers)));
  EXPECT_EQ(fields[0].second, md5("MC-0042"));
}

// With only the machine code present, every other signed value is empty.
TEST(GuestLoginBody, OnlyTheMachineCodeIsRequired) {
  const std::map<std::string, std::string> headers{
      {plain_name(SecureName::MachineCodeHeader), "only"}};
  const auto fields = body_fields(encrypt(request(headers)));
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[0].second, md5("only"));
  EXPECT_EQ(fields[2].second, expected_signature(headers, fields[1].second));
}

// Missing or empty machine code, a missing headers object and a null one all give the same error
// text.
TEST(GuestLoginBody, FailsValidationWithoutMachineCode) {
  auto headers = full_headers();
  headers.erase(plain_name(SecureName::MachineCodeHeader));
  EXPECT_EQ(app::hybrid::encrypt_guest_login_body_json(request(headers).dump()).error(),
            "request validation failed");
  headers[plain_name(SecureName::MachineCodeHeader)] = "";
  EXPECT_EQ(app::hybrid::encrypt_guest_login_body_json(request(headers).dump()).error(),
            "request validation failed");

  auto without = request(headers);
  without.erase("headers");
  EXPECT_EQ(app::hybrid::encrypt_guest_login_body_json(without.dump()).error(),
            "request validation failed");
  without["headers"] = nullptr;
  EXPECT_EQ(app::hybrid::encrypt_guest_login_body_json(without.dump()).error(),
            "request validation failed");
}

// dataString is read as form data. The first value of the carried field is appended as a fourth
// field, percent-encoded again with the unreserved set. An empty value, a bare name or no such
// field leaves three fields.
TEST(GuestLoginBody, CarriedFieldIsReadAsFormDataAndEncodedAgain) {
  const std::string carried = plain_name(SecureName::CarriedField);
  struct Case {
    std::string data;
    std::optional<std::string> tail;  // encoded value of the carried field
  };
  // For example, "x%20y+z" decodes to "x y z" and encodes to x%20y%20z. "%zz" stays literal, so
  // its '%' becomes %25. "a%3Db%26c" comes back unchanged, which keeps '&' and '=' from breaking
  // body_fields' split.
  const std::vector<Case> cases{
      {"a=1&" + carried + "=x%20y+z&b=2", "x%20y%20z"},
      {carried + "=first&" + carried + "=second", "first"},
      {carried + "=", std::nullopt},
      {carried, std::nullopt},
      {"other=1", std::nullopt},
      {"", std::nullopt},
      {"&&" + carried + "=%E4%BD%A0+%zz~", "%E4%BD%A0%20%25zz~"},
      {carried + "=a%3Db%26c", "a%3Db%26c"},
  };
  for (const auto& c : cases) {
    auto req = request(full_headers());
    req["dataString"] = c.data;
    const auto fields = body_fields(encrypt(req));
    if (c.tail) {
      ASSERT_EQ(fields.size(), 4u) << c.data;
      EXPECT_EQ(fields[3].first, carried) << c.data;
      EXPECT_EQ(fields[3].second, *c.tail) << c.data;
    } else {
      EXPECT_EQ(fields.size(), 3u) << c.data;
    }
  }
}

// Both the encrypted output and the drawn number must differ between two calls on the same
// request.
TEST(GuestLoginBody, EveryCallDrawsANewNumber) {
  const auto req = request(full_headers());
  const auto first = encrypt(req);
  const auto second = encrypt(req);
  EXPECT_NE(first, second);
  EXPECT_NE(body_fields(first)[1].second, body_fields(second)[1].second);
}

// This takes the number as a parameter, so the whole body can be compared exactly. The carried
// value's space, its slash and both bytes of é are escaped.
TEST(GuestLoginBody, BodyTextEncodesEveryValue) {
  app::hybrid::SerializableRequest req;
  req.headers =
      std::map<std::string, std::string>{{plain_name(SecureName::MachineCodeHeader), "m"}};
  req.data_string = plain_name(SecureName::CarriedField) + "=a b/é";
  const auto body = app::hybrid::guest_login_body_text(req, "123456");
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(*body, plain_name(SecureName::DeviceHashField) + "=" + md5("m") + "&" +
                       plain_name(SecureName::NonceField) + "=123456&" +
                       plain_name(SecureName::SignatureField) + "=" +
                       expected_signature(*req.headers, "123456") + "&" +
                       plain_name(SecureName::CarriedField) + "=a%20b%2F%C3%A9");
}

TEST(GuestLoginNumber, HasSixToTenDigitsAndNoLeadingZero) {
  std::set<std::size_t> lengths;
  std::set<char> leading;
  // Each draw is checked on its own first. The two sets then collect lengths and leading digits
  // for the coverage check below.
  for (int i = 0; i < 5000; ++i) {
    const auto n = app::hybrid::draw_once_number();
    ASSERT_GE(n.size(), 6u) << n;
    ASSERT_LE(n.size(), 10u) << n;
    ASSERT_NE(n[0], '0') << n;
    for (char c : n) ASSERT_TRUE(c >= '0' && c <= '9') << n;
    lengths.insert(n.size());
    leading.insert(n[0]);
  }
  // Every length and every leading digit turns up in that many draws.
  EXPECT_EQ(lengths, (std::set<std::size_t>{6, 7, 8, 9, 10}));
  EXPECT_EQ(leading.size(), 9u);
}

// A forked child must not draw what its parent draws: no generator state
// is shared by copy.
TEST(GuestLoginNumber, AForkedProcessDrawsItsOwnNumbers) {
  (void)app::hybrid::draw_once_number();
  // The parent draws once before forking, so any generator state already exists when the process
  // is copied.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child sends its four draws through the pipe and leaves with _exit, so no atexit handlers
  // or test teardown run in the copy.
  if (child == 0) {
    std::string drawn;
    for (int i = 0; i < 4; ++i) drawn += app::hybrid::draw_once_number() + ",";
    (void)!::write(pipe_fds[1], drawn.data(), drawn.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string from_child;
  char buffer[256];
  // Reads until end of file, which arrives only because the parent closed its own write end and
  // the child's end closes when it exits.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    from_child.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  std::string drawn;
  // The parent draws the same count of numbers. Equal sequences would mean both processes went on
  // from copied state.
  for (int i = 0; i < 4; ++i) drawn += app::hybrid::draw_once_number() + ",";
  // An empty result from the child would make the inequality below pass trivially.
  ASSERT_FALSE(from_child.empty());
  EXPECT_NE(from_child, drawn);
}

TEST(Md5Hex, KnownAnswers) {
  // RFC 1321, appendix A.5.
  EXPECT_EQ(app::hybrid::md5_hex(std::string_view("")), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(app::hybrid::md5_hex(std::string_view("abc")), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(app::hybrid::md5_hex(std::string_view("message digest")),
            "f96b697d7cb7938d525a2f31aaf161d0");
}

// Lookup uses the exact key, so "b" doesn't find "B", and an absent map behaves like an absent
// key.
TEST(HeaderValueOrEmpty, AbsentMapOrKeyGivesEmpty) {
  using app::hybrid::header_value_or_empty;
  EXPECT_EQ(header_value_or_empty(std::nullopt, "a"), "");
  const std::map<std::string, std::string> h{{"a", "1"}, {"B", "2"}};
  EXPECT_EQ(header_value_or_empty(h, "a"), "1");
  EXPECT_EQ(header_value_or_empty(h, "b"), "");
  EXPECT_EQ(header_value_or_empty(h, "c"), "");
}

}  // namespace
