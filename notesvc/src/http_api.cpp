#include "http_api.h"

#include <charconv>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "envelope.h"
#include "log_text.h"
#include "notes.h"
#include "qr.h"
#include "tickets.h"
#include "tokens.h"
#include "users.h"

namespace notesvc {
namespace {

using nlohmann::json;

constexpr const char* kJsonType = "application/json; charset=utf-8";

void send(HttpResponse& res, int http_status, const json& envelope) {
  res.status = http_status;
  res.set_content(envelope.dump(), kJsonType);
}

void send_failure(HttpResponse& res, const ApiError& error) {
  send(res, error.http_status, failure_envelope(error));
}

// The database did not get to the request in time: the client is told to
// try again, and the operator sees why (no request data is in the reason).
void send_busy(const HttpRequest& req, HttpResponse& res, const DatabaseBusy& busy) {
  std::cerr << "notesvc: database busy on " << printable(req.path) << ": " << busy.what() << '\n';
  send_failure(res, api_errors::kBusy);
}

// Runs an endpoint body and turns its outcome into one envelope.
template <class Body>
HttpHandler endpoint(Body body) {
  return [body](const HttpRequest& req, HttpResponse& res) {
    try {
      send(res, 200, success_envelope(body(req)));
    } catch (const ApiFailure& failure) {
      send_failure(res, failure.error());
    } catch (const DatabaseBusy& busy) {
      send_busy(req, res, busy);
    } catch (const std::exception& e) {
      // SQLite's and our own texts only; request data is never in them.
      std::cerr << "notesvc: internal error on " << printable(req.path) << ": " << e.what() << '\n';
      send_failure(res, api_errors::kInternal);
    }
  };
}

json parse_object(const HttpRequest& req) {
  json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) throw ApiFailure(api_errors::kBadRequest);
  return body;
}

std::string string_member(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end() || !it->is_string()) throw ApiFailure(api_errors::kBadRequest);
  return it->get<std::string>();
}

std::int64_t positive_id_member(const json& body, const char* name) {
  const auto it = body.find(name);
  if (it == body.end()) throw ApiFailure(api_errors::kBadRequest);
  if (it->is_number_unsigned()) {
    const auto value = it->get<std::uint64_t>();
    if (value == 0 || value > static_cast<std::uint64_t>(INT64_MAX)) {
      throw ApiFailure(api_errors::kNoteNotFound);
    }
    return static_cast<std::int64_t>(value);
  }
  if (it->is_number_integer()) throw ApiFailure(api_errors::kNoteNotFound);  // negative
  throw ApiFailure(api_errors::kBadRequest);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    };
    if (lower(text[i]) != lower(prefix[i])) return false;
  }
  return true;
}

// The bearer token of the authentication headers, not yet looked up, or an
// ApiFailure for a missing or malformed Authorization header or a wrong
// application id.
std::string bearer_token(const HttpRequest& req, const ServiceContext& context) {
  if (req.get_header_value("X-Auth-AppId") != context.settings.app_id) {
    throw ApiFailure(api_errors::kWrongAppId);
  }
  const std::string authorization = req.get_header_value("Authorization");
  if (authorization.empty()) throw ApiFailure(api_errors::kNotSignedIn);
  constexpr std::string_view kScheme = "Bearer ";
  if (!starts_with_ignoring_case(authorization, kScheme)) {
    throw ApiFailure(api_errors::kTokenInvalid);
  }
  std::string_view token(authorization);
  token.remove_prefix(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return std::string(token);
}

// The signed-in user's id, or an ApiFailure for a missing, wrong or expired
// token or a wrong application id.
std::int64_t authenticate(const HttpRequest& req, ServiceContext& context, Database& db) {
  const std::string token = bearer_token(req, context);
  const auto user_id = user_for_token(db, token, context.now());
  if (!user_id) throw ApiFailure(api_errors::kTokenInvalid);
  return *user_id;
}

std::int64_t parse_last_id(const HttpRequest& req) {
  if (!req.has_param("lastId")) return 0;
  const std::string text = req.get_param_value("lastId");
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < 0) {
    throw ApiFailure(api_errors::kBadLastId);
  }
  return value;
}

json note_json(const Note& note) {
  return {{"id", note.id},
          {"content", note.content},
          {"created_at", format_local_time(note.created_at)}};
}

json get_login_qrcode(const HttpRequest& req, ServiceContext& context) {
  // Sent by clients that will prove themselves with its verifier; older
  // clients send none.
  const std::string challenge = req.get_param_value("challenge");
  if (req.has_param("challenge") && !is_well_formed_challenge(challenge)) {
    throw ApiFailure(api_errors::kBadRequest);
  }
  const NewTicket ticket = create_ticket(*context.db.lease(), context.now(),
                                         context.settings.ticket_lifetime_seconds, challenge);
  return {{"ticket", ticket.ticket},
          {"qrcode_url", context.settings.public_url + qr_code_path(ticket.ticket)},
          {"expires_at", ticket.expires_at}};
}

json check_login_ticket(const HttpRequest& req, ServiceContext& context) {
  const json body = parse_object(req);
  const std::string ticket = string_member(body, "ticket");
  // Anything but a string is no verifier: a ticket that needs one then
  // answers as an unknown ticket does.
  const auto verifier_member = body.find("verifier");
  std::optional<std::string> verifier;
  if (verifier_member != body.end() && verifier_member->is_string()) {
    verifier = verifier_member->get<std::string>();
  }
  const Redemption redemption =
      redeem_ticket(*context.db.lease(), ticket, verifier, req.remote_addr, context.now(),
                    context.settings.token_lifetime_seconds);
  switch (redemption.state) {
    case Redemption::State::kPending:
      // Not approved yet: success without a token, so the client keeps polling.
      return {{"status", "pending"}};
    case Redemption::State::kIssued:
      return {{"status", "approved"},
              {"token", redemption.token.token},
              {"expires_at", redemption.token.expires_at}};
    case Redemption::State::kAlreadyRedeemed:
      throw ApiFailure(api_errors::kTicketUsed);
    case Redemption::State::kUnknown:
      break;
  }
  throw ApiFailure(api_errors::kTicketInvalid);
}

// Signing out: the token is refused from now on. A token that is already
// unknown (revoked before, expired) is no error, so a retried sign-out
// answers as the first did.
json revoke_token_endpoint(const HttpRequest& req, ServiceContext& context) {
  const std::string token = bearer_token(req, context);
  revoke_token(*context.db.lease(), token);
  return nullptr;
}

json get_user_profile(const HttpRequest& req, ServiceContext& context) {
  auto db = context.db.lease();
  const std::int64_t user_id = authenticate(req, context, *db);
  const std::optional<User> user = find_user_by_id(*db, user_id);
  if (!user) throw ApiFailure(api_errors::kTokenInvalid);
  return {{"id", user->id}, {"nickname", user->nickname}, {"avatar_url", user->avatar_url}};
}

json get_note_list(const HttpRequest& req, ServiceContext& context) {
  auto db = context.db.lease();
  const std::int64_t user_id = authenticate(req, context, *db);
  const std::int64_t last_id = parse_last_id(req);
  // Cut by count and by size: a note's text may grow sixfold in JSON (a
  // control character is "\u0001"), and 1000 of them would be an answer of
  // some 60 MB. Each note is measured as it is written; the first always
  // goes in, so paging by lastId moves on whatever the notes hold.
  json list = json::array();
  std::size_t page_bytes = 2;  // "[]"
  for_each_note(*db, user_id, last_id, kNotePageSize, [&](Note&& note) {
    json item = note_json(note);
    const std::size_t item_bytes = item.dump().size() + (list.empty() ? 0 : 1);  // and a comma
    if (!list.empty() && page_bytes + item_bytes > kMaxNotePageBytes) return false;
    page_bytes += item_bytes;
    list.push_back(std::move(item));
    return true;
  });
  return list;
}

json create_note_endpoint(const HttpRequest& req, ServiceContext& context) {
  auto db = context.db.lease();
  const std::int64_t user_id = authenticate(req, context, *db);
  const std::string content = string_member(parse_object(req), "content");
  if (content.empty()) throw ApiFailure(api_errors::kContentEmpty);
  if (content.size() > kMaxNoteBytes) throw ApiFailure(api_errors::kContentTooLong);
  // A client that may send the same note again (its earlier answer was lost)
  // names it with a key; without one every request is a new note.
  const bool keyed = req.has_header("Idempotency-Key");
  const std::string key = req.get_header_value("Idempotency-Key");
  if (keyed && !is_valid_idempotency_key(key)) throw ApiFailure(api_errors::kBadIdempotencyKey);
  // The commit is synchronous (SQLite's synchronous=FULL, PostgreSQL's
  // synchronous_commit): once this returns the note is on disk, before the
  // answer leaves.
  if (!keyed) return note_json(create_note(*db, user_id, content, context.now()));
  const KeyedCreate created = create_note_once(*db, user_id, key, content, context.now());
  if (created.outcome == KeyedCreate::Outcome::kKeyReused) {
    throw ApiFailure(api_errors::kIdempotencyKeyReused);
  }
  return note_json(created.note);
}

json delete_note_endpoint(const HttpRequest& req, ServiceContext& context) {
  auto db = context.db.lease();
  const std::int64_t user_id = authenticate(req, context, *db);
  const std::int64_t note_id = positive_id_member(parse_object(req), "id");
  if (!delete_note(*db, user_id, note_id)) throw ApiFailure(api_errors::kNoteNotFound);
  return nullptr;
}

void serve_qr_code(const HttpRequest& req, HttpResponse& res, ServiceContext& context) {
  const std::string ticket = req.get_param_value("ticket");
  if (!is_ticket_pending(*context.db.lease(), ticket, context.now())) {
    send_failure(res, api_errors::kTicketInvalid);
    return;
  }
  res.set_content(qr_code_svg(context.settings.public_url + approval_path(ticket)),
                  "image/svg+xml");
}

}  // namespace

std::string qr_code_path(const std::string& ticket) { return "/login/qrcode.svg?ticket=" + ticket; }

std::string approval_path(const std::string& ticket) { return "/login/approve?ticket=" + ticket; }

void register_api(Router& server, ServiceContext& context) {
  ServiceContext* ctx = &context;
  server.Get("/note/get-login-qrcode",
             endpoint([ctx](const HttpRequest& req) { return get_login_qrcode(req, *ctx); }));
  server.Post("/note/check-login-ticket",
              endpoint([ctx](const HttpRequest& req) { return check_login_ticket(req, *ctx); }));
  server.Get("/note/get-user-profile",
             endpoint([ctx](const HttpRequest& req) { return get_user_profile(req, *ctx); }));
  server.Get("/note/get-note-list",
             endpoint([ctx](const HttpRequest& req) { return get_note_list(req, *ctx); }));
  server.Post("/note/create-note",
              endpoint([ctx](const HttpRequest& req) { return create_note_endpoint(req, *ctx); }));
  server.Post("/note/delete-note",
              endpoint([ctx](const HttpRequest& req) { return delete_note_endpoint(req, *ctx); }));
  server.Post("/note/revoke-token",
              endpoint([ctx](const HttpRequest& req) { return revoke_token_endpoint(req, *ctx); }));
  server.Get("/login/qrcode.svg", [ctx](const HttpRequest& req, HttpResponse& res) {
    try {
      serve_qr_code(req, res, *ctx);
    } catch (const DatabaseBusy& busy) {
      send_busy(req, res, busy);
    } catch (const std::exception& e) {
      std::cerr << "notesvc: internal error on " << printable(req.path) << ": " << e.what() << '\n';
      send_failure(res, api_errors::kInternal);
    }
  });
}

}  // namespace notesvc
