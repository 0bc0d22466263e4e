// The fixed texts the assistant reads: the instructions sent with the
// handshake and the one prompt, "build_keep_order".
#pragma once

#include <string_view>

namespace orvane::mcp {

std::string_view instructions_text();
std::string_view keep_order_prompt_text();

}  // namespace orvane::mcp
