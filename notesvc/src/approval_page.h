#pragma once

#include <string>
#include <string_view>

#include "router.h"
#include "service_context.h"

namespace notesvc {

// The page a QR code leads to: the user signs in with name and password and
// so approves the ticket for the waiting client.
void register_approval_page(Router& server, ServiceContext& context);

std::string escape_html(std::string_view text);

}  // namespace notesvc
