/*
 * Looks up a named command, runs its handler and hands the reply to the responder, either during
 * the call or through the task runner. add and add_raw_json fill the table; dispatch finds the
 * entry and both modes go through run. There exceptions from the handler become failure replies,
 * so a failed command still gets an answer.
 */
#include "core/command_table.h"

#include <fmt/format.h>

#include <thread>

#include "core/log.h"

namespace orvane::core {

namespace {
class ThreadTaskRunner final : public TaskRunner {
 public:
  // Nothing joins the thread, so the job must own all it uses; an exception leaving it would end
  // the process.
  void spawn(std::function<void()> job) override { std::thread(std::move(job)).detach(); }
};
class InlineTaskRunner final : public TaskRunner {
 public:
  // The job finishes before spawn returns, so even a task-mode command is answered before dispatch
  // returns.
  void spawn(std::function<void()> job) override { job(); }
};
}  // namespace

std::shared_ptr<TaskRunner> make_thread_task_runner() { return std::make_shared<ThreadTaskRunner>(); }
std::shared_ptr<TaskRunner> make_inline_task_runner() { return std::make_shared<InlineTaskRunner>(); }

CommandTable::CommandTable(std::shared_ptr<TaskRunner> runner) : runner_(std::move(runner)) {}

// The whole entry is replaced, so adding a plain handler over a raw one also clears raw_handler,
// which run tests first.
void CommandTable::add(std::string name, CommandMode mode, CommandHandler handler) {
  entries_[std::move(name)] = Entry{mode, std::move(handler), nullptr};
}

void CommandTable::add_raw_json(std::string name, CommandMode mode, RawJsonCommandHandler handler) {
  entries_[std::move(name)] = Entry{mode, nullptr, std::move(handler)};
}

bool CommandTable::contains(std::string_view name) const { return entries_.find(name) != entries_.end(); }

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : entries_) out.push_back(name);
  return out;
}

// An unknown name also gives Call; use contains to tell the two apart.
CommandMode CommandTable::mode(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? CommandMode::Call : it->second.mode;
}

std::string CommandTable::not_found_text(std::string_view name) {
  return fmt::format("Command {} not found", name);
}

CommandReply CommandTable::run(const AppHandle& app, std::string_view name, const Entry& entry,
                               const nlohmann::json& args, const RepeatedMembers& repeated) {
  try {
    CommandArgs reader(name, args, &repeated);
    if (entry.raw_handler) return CommandReply::success_raw(entry.raw_handler(app, reader));
    // CommandError is itself a std::exception, so its catch must stay first: its text goes out
    // unchanged, while other exceptions are logged and prefixed.
    return CommandReply::success(entry.handler(app, reader));
  } catch (const CommandError& e) {
    return CommandReply::failure(e.what());
  } catch (const std::exception& e) {
    log::error("orvan_lib::commands", "Command {} failed: {}", name, e.what());
    return CommandReply::failure(fmt::format("Orvane hit an internal error: {}", e.what()));
  } catch (...) {
    log::error("orvan_lib::commands", "Command {} failed with an unknown error", name);
    return CommandReply::failure("Orvane hit an internal error");
  }
}

bool CommandTable::dispatch(const AppHandle& app, std::string_view name, nlohmann::json args,
                            Responder responder, RepeatedMembers repeated) const {
  auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.mode == CommandMode::Call) {
    responder(run(app, name, entry, args, repeated));
    return true;
  }
  // The task may outlive this call, so it holds its own copies of the name, whose view may point
  // into the caller's buffer, and of the entry. Captures must be copyable, as std::function
  // requires.
  runner_->spawn([app, name = std::string(name), entry, args = std::move(args), repeated = std::move(repeated),
                  responder = std::move(responder)]() mutable {
    responder(run(app, name, entry, args, repeated));
  });
  return true;
}

}  // namespace orvane::core
