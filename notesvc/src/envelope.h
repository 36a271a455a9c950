#pragma once

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace notesvc {

// One failure the API can answer with: the HTTP status, the envelope's code
// and the user-facing message (the client shows it as it is).
struct ApiError {
  int http_status;
  int code;
  const char* message;
};

// Codes are the HTTP status times 100 plus a detail number, so the two agree.
namespace api_errors {
inline constexpr ApiError kBadRequest{400, 40000, "请求格式错误"};
inline constexpr ApiError kContentTooLong{400, 40001, "内容过长（最多 10000 字节）"};
inline constexpr ApiError kContentEmpty{400, 40002, "内容不能为空"};
inline constexpr ApiError kBadLastId{400, 40003, "参数 lastId 无效"};
inline constexpr ApiError kBadIdempotencyKey{400, 40004,
                                             "Idempotency-Key 无效（1 到 255 个可见 ASCII 字符）"};
inline constexpr ApiError kNotSignedIn{401, 40100, "请先登录"};
inline constexpr ApiError kTokenInvalid{401, 40101, "登录已过期，请重新登录"};
inline constexpr ApiError kWrongAppId{403, 40300, "应用标识无效"};
inline constexpr ApiError kUnknownPath{404, 40400, "接口不存在"};
inline constexpr ApiError kTicketInvalid{404, 40401, "二维码已失效，请重新获取"};
inline constexpr ApiError kNoteNotFound{404, 40402, "笔记不存在"};
inline constexpr ApiError kMethodNotAllowed{405, 40500, "请求方法不支持"};
inline constexpr ApiError kTicketUsed{410, 41000, "二维码已使用，请重新获取"};
inline constexpr ApiError kBodyTooLarge{413, 41300, "请求内容过大"};
inline constexpr ApiError kUnknownHost{421, 42100, "主机名不符，请使用服务的地址访问"};
inline constexpr ApiError kIdempotencyKeyReused{422, 42200,
                                                "该 Idempotency-Key 已用于另一条内容，笔记未创建"};
inline constexpr ApiError kInternal{500, 50000, "服务内部错误，请稍后再试"};
inline constexpr ApiError kNotImplemented{501, 50100, "不支持的请求编码"};
inline constexpr ApiError kBusy{503, 50300, "服务繁忙，请稍后再试"};
}  // namespace api_errors

// Thrown by endpoint code to answer with an ApiError.
class ApiFailure : public std::exception {
 public:
  explicit ApiFailure(const ApiError& error) : error_(error) {}
  const ApiError& error() const { return error_; }
  const char* what() const noexcept override { return error_.message; }

 private:
  ApiError error_;
};

nlohmann::json success_envelope(nlohmann::json data);
nlohmann::json failure_envelope(const ApiError& error);

// The error that goes with an HTTP status the HTTP layer set on its own
// (oversized body, unroutable request, ...).
ApiError error_for_status(int http_status);

}  // namespace notesvc
