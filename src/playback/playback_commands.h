// The playback commands the front end calls (play_audio, stop_audio,
// seek_audio, playback_position) and the start-up probe of the setup
// sequence. Each command hands one request to the audio thread and answers
// its reply; they run as tasks, so the window's event loop never waits for
// the audio thread.
#pragma once

#include <optional>
#include <string>

#include "core/command_table.h"
#include "core/services.h"
#include "playback/audio_thread.h"

namespace orvane::playback {

// A request reduced to its text: a message's text, the empty text for any
// other reply. Throws PlaybackError with an error reply's text.
std::string send_audio_command(AudioManager& manager, AudioCommand command);

// The position reply as the front end reads it: null or
// {"path", "seconds", "playing"} in that order, as JSON text.
std::string position_json(const std::optional<PlaybackPosition>& position);

// Starts the process's audio thread and asks it to stop: the failure's text,
// none when the audio system answers.
std::optional<std::string> start_audio_system();

void register_playback_commands(core::CommandTable& table);
void register_playback_services(core::AppServices& services);

}  // namespace orvane::playback
