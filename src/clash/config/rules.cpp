/*
 * Reads the `rules` list out of a YAML text and writes a rules list back out as YAML. read_rules
 * loads one document, then read_rules_node requires a mapping with exactly one `rules` key. That
 * key's value must be a sequence whose items are all text scalars, and each item is decoded into a
 * string. Error messages name the node found and the type expected, and add a 1-based position
 * when the node has a mark. write_rules_yaml writes the list under a top-level `rules` key.
 */
#include "clash/config/rules.hpp"

#include <yaml-cpp/yaml.h>

#include "utils/yaml/read.hpp"
#include "utils/yaml/scalar.hpp"
#include "utils/yaml/write.hpp"

namespace app::clash::config {

namespace {

std::string position_text(const YAML::Node& node) {
  auto mark = node.Mark();
  // Nodes without a mark get no position suffix.
  if (mark.is_null()) return "";
  return " at line " + std::to_string(mark.line + 1) + " column " + std::to_string(mark.column + 1);
}

std::string unexpected(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Sequence:
      return "sequence";
    case YAML::NodeType::Map:
      return "map";
    case YAML::NodeType::Scalar:
      return "scalar `" + node.Scalar() + "`";
    default:
      // Both Null and Undefined nodes are reported as "null".
      return "null";
  }
}

Error invalid_type(const YAML::Node& node, std::string_view expected) {
  return fail("invalid type: " + unexpected(node) + ", expected " + std::string(expected) +
              position_text(node));
}

// A rule is a text: a quoted scalar, or a plain one that does not read as
// null, a boolean or a number.
bool is_text(const YAML::Node& node) {
  if (!node.IsScalar()) return false;
  // Only plain scalars carry the non-specific tag "?"; quoted ones are always text. A plain
  // `true`, `~` or `12` is rejected, while the quoted "12" is accepted.
  return node.Tag() != "?" || !utils::yaml::plain_is_non_text(node.Scalar());
}

Result<Rules> read_rules_node(const YAML::Node& root) {
  if (!root.IsMap()) return invalid_type(root, "struct Rules");
  std::optional<YAML::Node> list;
  for (const auto& entry : root) {
    // Keys that are not scalars, and scalar keys other than `rules`, are skipped.
    if (!entry.first.IsScalar() || entry.first.Scalar() != "rules") continue;
    // A second `rules` key fails the read; it does not overwrite the first one.
    if (list) return fail("duplicate field `rules`" + position_text(entry.first));
    list = entry.second;
  }
  if (!list) return fail("missing field `rules`" + position_text(root));
  // A `rules` key with no value is a null node, and it fails here as "invalid type: null".
  if (!list->IsSequence()) return invalid_type(*list, "a sequence");
  Rules out;
  out.rules.reserve(list->size());
  for (const auto& item : *list) {
    // The first item that is not text stops the read, and no partial list is returned.
    if (!is_text(item)) return invalid_type(item, "a string");
    auto text = utils::yaml::scalar_text(item);
    // scalar_text returns no value when the scalar cannot be decoded; the message reports it as a
    // bad escape.
    if (!text) return fail("invalid unicode escape in a rule" + position_text(item));
    out.rules.push_back(std::move(*text));
  }
  return out;
}

}  // namespace

Result<Rules> read_rules(std::string_view yaml) {
  auto document = utils::yaml::load_one_document(yaml);
  // The loader's failure text, for example when the text holds more than one document, is passed
  // on as it is.
  if (!document) return fail(std::move(document.error()));
  return read_rules_node(*document);
}

std::string write_rules_yaml(const std::vector<std::string>& rules) {
  utils::yaml::Writer out;
  // Starts at indent 0, so `rules` is a top-level key.
  utils::yaml::write_entry(out, 0, "rules", rules);
  return out.take();
}

}  // namespace app::clash::config
