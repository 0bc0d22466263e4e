/*
 * Turns front-end calls into single requests to the audio thread and their replies into JSON. A
 * failure changes form twice on its way: checked throws an error reply as PlaybackError, and
 * answered rethrows that as the CommandError that rejects the call. start_audio_system uses the
 * same request path but returns the failure as text.
 */
#include "playback/playback_commands.h"

#include <nlohmann/json.hpp>

#include "core/path_form.h"
#include "playback/playback_error.h"

namespace orvane::playback {

namespace {

AudioResponse checked(AudioManager& manager, AudioCommand command) {
  AudioResponse r = manager.request(std::move(command));
  if (const auto* e = std::get_if<ErrorReply>(&r)) throw PlaybackError(e->text);
  return r;
}

// Runs a request for a command; a playback failure rejects the call.
template <class F>
auto answered(F&& f) {
  try {
    return f();
  } catch (const PlaybackError& e) {
    throw core::CommandError(e.what());
  }
}

}  // namespace

std::string send_audio_command(AudioManager& manager, AudioCommand command) {
  AudioResponse r = checked(manager, std::move(command));
  if (const auto* m = std::get_if<MessageReply>(&r)) return m->text;
  return {};
}

std::string position_json(const std::optional<PlaybackPosition>& position) {
  if (!position) return "null";
  // The ordered type keeps insertion order; the plain json type would sort the keys and put
  // playing before seconds.
  nlohmann::ordered_json o;
  o["path"] = core::path_form::to_text(position->path);
  o["seconds"] = position->seconds;
  o["playing"] = position->playing;
  return o.dump();
}

// Obtaining the manager is inside the try too, so an exception from that also comes back as text.
std::optional<std::string> start_audio_system() {
  try {
    send_audio_command(audio_manager(), StopCommand{});
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

void register_playback_commands(core::CommandTable& table) {
  table.add("play_audio", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& args) {
    // Arguments are read outside answered, so an error in them leaves with its own type. Without a
    // start, playback begins at 0.
    PlayCommand play{args.path("path"), args.opt_number("start").value_or(0.0)};
    return answered([&] { return nlohmann::json(send_audio_command(audio_manager(), play)); });
  });
  table.add("stop_audio", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs&) {
    return answered([&] { return nlohmann::json(send_audio_command(audio_manager(), StopCommand{})); });
  });
  table.add("seek_audio", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs& args) {
    SeekCommand seek{args.number("seconds")};
    return answered([&] { return nlohmann::json(send_audio_command(audio_manager(), seek)); });
  });
  // position_json already gives JSON text; wrapped in a json value like the other answers, it
  // would become a quoted string.
  table.add_raw_json("playback_position", core::CommandMode::Task, [](const core::AppHandle&, const core::CommandArgs&) {
    return answered([&] {
      AudioResponse r = checked(audio_manager(), PositionCommand{});
      const auto* p = std::get_if<PositionReply>(&r);
      return position_json(p ? p->position : std::nullopt);
    });
  });
}

void register_playback_services(core::AppServices& services) { services.start_audio = start_audio_system; }

}  // namespace orvane::playback
