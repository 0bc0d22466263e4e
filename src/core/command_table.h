// The command dispatcher: the table of named commands the front end calls,
// each answered during the call on the main thread or run as a task, and the
// answer (a JSON value or an error text) handed to the call's responder.
// Subsystems add their commands with `add`; the window shell calls `dispatch`.
#pragma once

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/command_args.h"
#include "core/events.h"

namespace orvane::core {

enum class CommandMode { Call, Task };

struct CommandReply {
  bool ok = true;
  nlohmann::json value;  // the success value, or the error text as a JSON string
  // A success value already written as JSON text (large results such as search
  // groups); when set it is the reply body as is and `value` is unused.
  std::shared_ptr<const std::string> raw_json;

  static CommandReply success(nlohmann::json v) { return {true, std::move(v), nullptr}; }
  static CommandReply success_raw(std::string json_text) {
    return {true, nullptr, std::make_shared<const std::string>(std::move(json_text))};
  }
  static CommandReply failure(std::string text) { return {false, nlohmann::json(std::move(text)), nullptr}; }

  // The reply body as JSON text.
  std::string body_text() const { return raw_json ? *raw_json : value.dump(); }
};

using Responder = std::function<void(CommandReply)>;
// The work of a command: reads its arguments, does the work, returns the
// success value or throws CommandError with the error text.
using CommandHandler = std::function<nlohmann::json(const AppHandle&, const CommandArgs&)>;
// A command whose success value it writes itself as JSON text.
using RawJsonCommandHandler = std::function<std::string(const AppHandle&, const CommandArgs&)>;

// Runs task-mode commands off the calling thread. The default starts one
// detached thread per task; tests may run them inline.
class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  virtual void spawn(std::function<void()> job) = 0;
};
std::shared_ptr<TaskRunner> make_thread_task_runner();
std::shared_ptr<TaskRunner> make_inline_task_runner();

class CommandTable {
 public:
  explicit CommandTable(std::shared_ptr<TaskRunner> runner = make_thread_task_runner());

  // Adds or replaces a command.
  void add(std::string name, CommandMode mode, CommandHandler handler);
  void add_raw_json(std::string name, CommandMode mode, RawJsonCommandHandler handler);
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;
  CommandMode mode(std::string_view name) const;

  // Dispatches one call. Returns false, answering nothing, when the name is
  // not in the table (the shell answers `not_found_text`). Otherwise the
  // responder is called exactly once: before returning for a call, later from
  // a task for a task.
  // `repeated`: what the call's text repeated in its object arguments
  // (`read_json_noting_repeats`).
  bool dispatch(const AppHandle& app, std::string_view name, nlohmann::json args,
                Responder responder, RepeatedMembers repeated = {}) const;

  static std::string not_found_text(std::string_view name);

 private:
  struct Entry {
    CommandMode mode;
    CommandHandler handler;
    RawJsonCommandHandler raw_handler;  // set instead of `handler` for raw JSON replies
  };
  static CommandReply run(const AppHandle& app, std::string_view name, const Entry& entry,
                          const nlohmann::json& args, const RepeatedMembers& repeated);

  std::shared_ptr<TaskRunner> runner_;
  std::map<std::string, Entry, std::less<>> entries_;
};

// The shared state a command needs, or the shell's error naming the command
// when that state has not been registered yet.
template <class T>
std::shared_ptr<T> require_state(const AppHandle& app, std::string_view command) {
  auto s = app.state().try_get<T>();
  if (!s)
    throw CommandError("state not managed for field `state` on command `" + std::string(command) +
                       "`. You must call `.manage()` before using this command");
  return s;
}

}  // namespace orvane::core
