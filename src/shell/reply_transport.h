// How a command's answer reaches its page: prepared on the thread that
// produced it (a task's worker), so that the main thread only runs a short
// script. Small answers travel inside that script; large successful answers
// are compressed into pieces kept in the reply store, and the script hands
// the page their one-time addresses, which the page fetches, unpacks and
// parses as JSON (never as script).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/command_table.h"
#include "shell/reply_store.h"

namespace orvane::shell {

// The script that settles call `call_id` of the page in window `serial`.
// Checks answers written as JSON text that go into the script (an invalid one
// becomes an error); keeps answers of `threshold` bytes or more in `store`.
std::string reply_script(std::uint64_t call_id, const core::CommandReply& reply, ReplyStore& store, std::uint64_t serial,
                         std::size_t threshold = kStoredReplyThreshold);

// The script, and the work left once it has gone out: the pieces of a large
// array answer are announced as soon as the answer is cut, and compressed
// afterwards, first pieces first, while the page already fetches them (a
// fetch waits for its piece). `finish` is empty when nothing is left; it
// must be run (reply_script runs it before it returns).
struct PreparedReply {
  std::string script;
  std::function<void()> finish;
};
PreparedReply prepare_reply(std::uint64_t call_id, const core::CommandReply& reply, ReplyStore& store,
                            std::uint64_t serial, std::size_t threshold = kStoredReplyThreshold);

// JSON as a JavaScript expression: ASCII only, invalid UTF-8 replaced.
template <class J>
std::string js_value(const J& v) {
  return v.dump(-1, ' ', true, J::error_handler_t::replace);
}

// The address under which the page fetches a stored answer.
std::string stored_reply_url(const std::string& id);

}  // namespace orvane::shell
