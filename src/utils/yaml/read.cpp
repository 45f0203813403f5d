#include "utils/yaml/read.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/parser.h>

#include <sstream>
#include <string>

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

}  // namespace app::utils::yaml
