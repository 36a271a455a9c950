// The rule for a link the user activated on the page: which addresses leave
// the application for the desktop's browser or mail program, and in which
// form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "result/result.h"

namespace quorvi::links {

// Longer addresses are refused: no note needs one, and each is passed on a
// handler's command line.
inline constexpr std::size_t kMaxLinkLength = 4096;

// The address to give the desktop for `address`, the target of a link the
// user activated: parsed with the host's URL parser and serialised again
// (hosts in their ASCII form, e.g. "xn--bcher-kva.example"). Only http and
// https with a host and no user name or password, and mailto with an
// address, are handed over; anything else fails with the reason in the
// words the user is shown. A mailto address keeps only its to, cc, bcc,
// subject and body fields (names in any case), as they were encoded, and no
// fragment.
Result<std::string> address_for_desktop(std::string_view address);

// The window event that tells the page a link was not opened; its detail is
// {reason}, the text shown after "无法打开链接：".
inline constexpr std::string_view kLinkFailedEvent = "quorvi-link-failed";

// A script dispatching kLinkFailedEvent with `reason` (UTF-8; invalid
// sequences become U+FFFD).
std::string link_failure_script(std::string_view reason);

}  // namespace quorvi::links
