#include "app/app_description.h"

#include <regex>
#include <stdexcept>
#include <string>

#include "build_settings.h"
#include "relay/scope.h"

namespace quorvi::app {

namespace {

// MAJOR.MINOR.PATCH with optional pre-release and build parts.
void check_semantic_version(const std::string& version) {
  static const std::regex kSemver(
      R"(^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$)");
  if (!std::regex_match(version, kSemver)) {
    throw std::runtime_error("version is not a semantic version: " + version);
  }
}

}  // namespace

AppDescription build_description(bool allow_automation) {
  AppDescription description{
      .product_name = "Quorvi",
      .version = std::string(settings::kVersion),
      .identifier = "com.plumtic.note",
      .window_label = "main",
      // The maximum size applies only with both sides set: the width alone
      // leaves the window without one.
      .window =
          {
              .title = "Quorvi",
              .width = 420,
              .height = 720,
              .min_width = 420,
              .min_height = 400,
              .max_width = 610,
              .max_height = std::nullopt,
              .resizable = true,
              .developer_tools = true,
          },
      .page = "index.html",
      .service_url = std::string(settings::kServiceUrl),
      .http_scope = {},
      .automation_allowed = allow_automation,
  };
  check_semantic_version(description.version);
  // Parsing normalises the configured origin; a value that does not parse
  // stops start-up here.
  description.http_scope = relay::scope_pattern_for_base_url(description.service_url).value();
  return description;
}

}  // namespace quorvi::app
