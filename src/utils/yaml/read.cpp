#include "utils/yaml/read.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "platform/nesting.hpp"
#include "platform/utf8.hpp"

namespace app::utils::yaml {

namespace {

// Counts documents and keeps where each one starts.
class DocumentStarts final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override { last = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

  YAML::Mark last = YAML::Mark::null_mark();
};

std::string position_text(const YAML::Mark& mark) {
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

}  // namespace

Result<YAML::Node> load_one_document(std::string_view text) {
  // YAML has no NUL character, and yaml-cpp's reader takes one together with
  // the byte after it as some other character: refuse it like other text
  // that is not YAML.
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
    const auto before = text.substr(0, nul);
    const auto line_start = before.rfind('\n');
    YAML::Mark mark;
    mark.line = static_cast<int>(std::count(before.begin(), before.end(), '\n'));
    mark.column =
        static_cast<int>(line_start == std::string_view::npos ? nul : nul - line_start - 1);
    return fail("invalid YAML: a NUL character" + position_text(mark));
  }
  // yaml-cpp's parser recurses per level, and so does every walk of its tree.
  if (auto shallow = platform::nesting::check_yaml(text); !shallow) {
    return fail("invalid YAML: " + shallow.error());
  }
  const std::string owned(text);
  try {
    std::istringstream in(owned);
    YAML::Parser parser(in);
    DocumentStarts starts;
    if (!parser.HandleNextDocument(starts)) return YAML::Node();
    const auto first = starts.last;
    if (parser.HandleNextDocument(starts)) {
      // A "document" that starts where the first one did consumed nothing:
      // a token that no document may begin with.
      if (starts.last.pos == first.pos) return fail("invalid YAML" + position_text(first));
      return fail("more than one YAML document; the second begins" + position_text(starts.last));
    }
    return YAML::Load(owned);
  } catch (const YAML::Exception& e) {
    return fail(e.what());
  }
}

std::optional<std::string> scalar_text(const YAML::Node& node) {
  std::string text = node.Scalar();
  for (std::size_t from = 0;;) {
    const auto fault = platform::utf8::check(std::string_view(text).substr(from));
    if (!fault) return text;
    const auto at = from + fault->valid_up_to;
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte != 0x85 && byte != 0xa0) return std::nullopt;
    text.insert(at, 1, '\xc2');
    from = at + 2;
  }
}

}  // namespace app::utils::yaml
