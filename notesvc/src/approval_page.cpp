#include "approval_page.h"

#include <iostream>
#include <optional>

#include "log_text.h"
#include "login_throttle.h"
#include "password_hash.h"
#include "secrets.h"
#include "tickets.h"
#include "users.h"

namespace notesvc {
namespace {

constexpr const char* kPagePath = "/login/approve";

// A real argon2id hash that no password is checked against on purpose.
const std::string& stand_in_hash() {
  static const std::string hash = hash_password(new_secret());
  return hash;
}

std::string page(std::string_view title, const std::string& body_html) {
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<title>" +
         escape_html(title) +
         "</title><style>"
         "body{font-family:sans-serif;max-width:22em;margin:3em auto;padding:0 1em;color:#222}"
         "label{display:block;margin:1em 0 .3em}input{width:100%;box-sizing:border-box;"
         "padding:.5em;font-size:1em}button{margin-top:1.5em;width:100%;padding:.7em;"
         "font-size:1em}.error{color:#b00020}.hint{color:#666;font-size:.9em}"
         "</style></head><body><h1>" +
         escape_html(title) + "</h1>" + body_html + "</body></html>\n";
}

void send_page(HttpResponse& res, int status, std::string_view title,
               const std::string& body_html) {
  res.status = status;
  // The ticket sits in this page's address: keep it out of frames, caches
  // and other sites' Referer headers. "same-origin" rather than "no-referrer":
  // with no-referrer browsers post the form with "Origin: null", which the
  // origin check has to refuse.
  res.set_header("Content-Security-Policy",
                 "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
                 "frame-ancestors 'none'; base-uri 'none'");
  res.set_header("X-Frame-Options", "DENY");
  res.set_header("Referrer-Policy", "same-origin");
  res.set_content(page(title, body_html), "text/html; charset=utf-8");
}

void send_form(HttpResponse& res, int status, const std::string& ticket, const std::string& name,
               std::string_view error) {
  std::string body;
  if (!error.empty()) body += "<p class=\"error\">" + escape_html(error) + "</p>";
  body +=
      "<p class=\"hint\">只在你自己的 Quorvi 显示了这个二维码时才确认登录。</p>"
      "<form method=\"post\" action=\"" +
      std::string(kPagePath) + "\"><input type=\"hidden\" name=\"ticket\" value=\"" +
      escape_html(ticket) +
      "\"><label for=\"name\">用户名</label><input id=\"name\" name=\"name\" "
      "autocomplete=\"username\" required value=\"" +
      escape_html(name) +
      "\"><label for=\"password\">密码</label><input id=\"password\" name=\"password\" "
      "type=\"password\" autocomplete=\"current-password\" required>"
      "<button type=\"submit\">确认登录</button></form>";
  send_page(res, status, "登录 Quorvi", body);
}

void send_expired(HttpResponse& res) {
  send_page(res, 404, "二维码已失效", "<p>请在 Quorvi 中重新获取二维码。</p>");
}

// A form posted from another site is refused; browsers send Origin on POST.
// Our own origin is the public URL or the one the browser reached us under
// (the Host header, which only names this service: see host_allow_list.h).
// "null" (a sandboxed or privacy-stripped sender) is refused too.
bool same_origin(const HttpRequest& req, const ServiceContext& context) {
  if (!req.has_header("Origin")) return true;
  const std::string origin = req.get_header_value("Origin");
  if (origin == context.settings.public_url) return true;
  const std::string host = req.get_header_value("Host");
  if (host.empty()) return false;
  return origin == "http://" + host || origin == "https://" + host;
}

std::string wait_text(std::int64_t seconds) {
  if (seconds <= 120) return std::to_string(seconds) + " 秒";
  return std::to_string((seconds + 59) / 60) + " 分钟";
}

// Whoever saw the QR code approved it first, with an account of their own:
// the owner must not take that session for theirs. The account is not named.
void send_approved_by_other(HttpResponse& res) {
  send_page(res, 409, "无法确认登录",
            "<p>该二维码已由另一个账号确认。如果不是你本人确认的，请在 Quorvi "
            "中退出登录，再重新获取二维码。</p>");
}

// An approved ticket still shows the form until it expires: only the
// signed-in answer can tell its owner whether the approval was theirs.
void show_form(const HttpRequest& req, HttpResponse& res, ServiceContext& context) {
  const std::string ticket = req.get_param_value("ticket");
  if (!is_ticket_live(*context.db.lease(), ticket, context.now())) {
    send_expired(res);
    return;
  }
  send_form(res, 200, ticket, "", "");
}

void approve(const HttpRequest& req, HttpResponse& res, ServiceContext& context) {
  if (!same_origin(req, context)) {
    send_page(res, 403, "无法确认登录", "<p>请求来源不符。</p>");
    return;
  }
  const std::string ticket = req.get_param_value("ticket");
  const std::string name = req.get_param_value("name");
  const std::string password = req.get_param_value("password");
  std::optional<PasswordRecord> record;
  {
    auto db = context.db.lease();
    if (!is_ticket_live(*db, ticket, context.now())) {
      send_expired(res);
      return;
    }
    const AttemptDecision attempt =
        begin_sign_in_attempt(*db, name, req.remote_addr, context.now());
    if (!attempt.allowed) {
      res.set_header("Retry-After", std::to_string(attempt.retry_after_seconds));
      send_form(res, 429, ticket, name,
                "尝试次数过多，请 " + wait_text(attempt.retry_after_seconds) + "后再试");
      return;
    }
    record = find_password_record(*db, name);
  }
  // The slow hash runs with no connection borrowed, so other requests have
  // the pool meanwhile.
  // Unknown names cost the same hash, so timing does not tell which exist.
  const std::string& hash = record ? record->password_hash : stand_in_hash();
  const bool matches = password.size() <= kMaxPasswordBytes && verify_password(password, hash);
  const bool password_ok = record.has_value() && matches;
  if (!password_ok) {
    bool still_live = false;
    {
      auto db = context.db.lease();
      record_failed_approval(*db, ticket);
      still_live = is_ticket_live(*db, ticket, context.now());
    }
    if (!still_live) {
      send_expired(res);
      return;
    }
    send_form(res, 401, ticket, name, "用户名或密码错误");
    return;
  }
  ApprovalResult result = ApprovalResult::kApproved;
  {
    auto db = context.db.lease();
    finish_successful_sign_in(*db, name, req.remote_addr);
    result = approve_ticket(*db, ticket, record->user_id, context.now());
  }
  if (result == ApprovalResult::kApprovedByOther) {
    send_approved_by_other(res);
    return;
  }
  if (result != ApprovalResult::kApproved) {
    send_expired(res);
    return;
  }
  send_page(res, 200, "登录成功", "<p>已登录为 " + escape_html(name) + "，请回到 Quorvi。</p>");
}

template <class Body>
HttpHandler guarded(Body body, ServiceContext& context) {
  return [body, ctx = &context](const HttpRequest& req, HttpResponse& res) {
    try {
      body(req, res, *ctx);
    } catch (const DatabaseBusy& busy) {
      // Nothing was approved; the form may simply be sent again.
      std::cerr << "notesvc: database busy on " << printable(req.path) << ": " << busy.what()
                << '\n';
      res = HttpResponse();
      res.set_header("Retry-After", "5");
      send_page(res, 503, "服务繁忙", "<p>服务繁忙，请稍后再试。</p>");
    } catch (const std::exception& e) {
      std::cerr << "notesvc: internal error on " << printable(req.path) << ": " << e.what() << '\n';
      send_page(res, 500, "出错了", "<p>服务内部错误，请稍后再试。</p>");
    }
  };
}

}  // namespace

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void register_approval_page(Router& server, ServiceContext& context) {
  server.Get(kPagePath, guarded(show_form, context));
  server.Post(kPagePath, guarded(approve, context));
}

}  // namespace notesvc
