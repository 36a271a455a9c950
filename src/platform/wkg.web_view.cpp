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

struct Policy {
  std::string origin;
  std::function<void(const char* uri)> on_link_activated;
};

// Only a person clicking a link (or pressing Enter on it) makes WebKit
// report a link click with a user gesture: a script's location change,
// window.open, form submission or meta refresh never does.
bool is_users_link_click(WebKitNavigationAction* action) {
  return webkit_navigation_action_get_navigation_type(action) ==
             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
         webkit_navigation_action_is_user_gesture(action);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer data) {
  const auto& policy = *static_cast<const Policy*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      const bool page_origin = is_page_origin_uri(policy.origin, uri);
      if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && page_origin) {
        return FALSE;  // WebKit's default: load it
      }
      // Decided before anything else runs: the handler may show a dialog.
      webkit_policy_decision_ignore(decision);
      if (!page_origin && uri != nullptr && is_users_link_click(action) &&
          policy.on_link_activated) {
        policy.on_link_activated(uri);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
    default:
      return FALSE;
  }
}

void delete_policy(gpointer data, GClosure*) {
  std::unique_ptr<Policy>(static_cast<Policy*>(data));
}

bool opens_or_downloads_elsewhere(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK:
    case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK:
      return true;
    default:
      return false;
  }
}

// A link is opened by activating it; the menu keeps copying its address.
#if GTK_MAJOR_VERSION >= 4
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                           gpointer) {
#else
gboolean trim_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                           gpointer) {
#endif
  GList* item = webkit_context_menu_get_items(menu);
  while (item != nullptr) {
    GList* next = item->next;
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    if (opens_or_downloads_elsewhere(webkit_context_menu_item_get_stock_action(entry))) {
      webkit_context_menu_remove(menu, entry);
    }
    item = next;
  }
  return FALSE;
}

}  // namespace

WebKitWebView* create_web_view(const WebViewOptions& options) {
  auto settings = adopt(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), options.developer_tools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);

  // With the 6.0 API the website data is the network session's.
#if GTK_MAJOR_VERSION >= 4
  gpointer object =
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", options.context, "network-session",
                   options.network_session, "user-content-manager", options.content_manager,
                   "settings", settings.get(), "is-controlled-by-automation",
                   options.controlled_by_automation ? TRUE : FALSE, nullptr);
#else
  gpointer object = g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", options.context,
                                 "user-content-manager", options.content_manager, "settings",
                                 settings.get(), "is-controlled-by-automation",
                                 options.controlled_by_automation ? TRUE : FALSE, nullptr);
#endif
  auto* view = WEBKIT_WEB_VIEW(object);

  auto policy = std::make_unique<Policy>(Policy{options.page_origin, options.on_link_activated});
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(decide_policy), policy.release(),
                        delete_policy, GConnectFlags{});
  g_signal_connect(view, "context-menu", G_CALLBACK(trim_context_menu), nullptr);
  return view;
}

}  // namespace quorvi::platform
