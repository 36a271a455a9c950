#include "platform/wkg.web_view.h"

#include <cstring>
#include <memory>

#include "platform/gobject_ptr.h"

namespace quorvi::platform {

bool is_page_origin_uri(const std::string& origin, const char* uri) {
  if (uri == nullptr || std::strncmp(uri, origin.c_str(), origin.size()) != 0) return false;
  // "quorvi://localhost.example/" must not pass for "quorvi://localhost".
  const char next = uri[origin.size()];
  return next == '\0' || next == '/' || next == '?' || next == '#';
}

namespace {

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  const auto& origin = *static_cast<const std::string*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (is_page_origin_uri(origin, uri)) return FALSE;  // WebKit's default: load it
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
    default:
      return FALSE;
  }
}

void delete_origin(gpointer data, GClosure*) {
  std::unique_ptr<std::string>(static_cast<std::string*>(data));
}

}  // namespace

WebKitWebView* create_web_view(const WebViewOptions& options) {
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", options.context, "user-content-manager",
      options.content_manager, "settings", settings.get(), "is-controlled-by-automation",
      options.controlled_by_automation ? TRUE : FALSE, nullptr));

  auto origin = std::make_unique<std::string>(options.page_origin);
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(decide_policy), origin.release(),
                        delete_origin, GConnectFlags{});
  return view;
}

}  // namespace quorvi::platform
