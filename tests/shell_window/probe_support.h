// Shared by the window probe and the answer hand-over benchmark: the log on
// standard error, a stand-in for the user who answers message boxes, and
// generated search answers.
#pragma once

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <iostream>
#include <string>

#include "core/log.h"
#include "database/result_records.h"

namespace orvane::probe {

// The log on standard error, from `min` up.
class StderrLog final : public core::log::Sink {
 public:
  explicit StderrLog(core::log::Level min) : min_(min) {}
  bool enabled(core::log::Level level, std::string_view) const override { return level >= min_; }
  void write(core::log::Level, std::string_view target, std::string_view message) override {
    std::cerr << "[" << target << "] " << message << "\n";
  }

 private:
  core::log::Level min_;
};

// Message boxes stand in for a user here: each is answered with its default
// (first) button shortly after it shows, and its text goes to standard error.
// Run every few hundred milliseconds with g_timeout_add.
inline gboolean answer_message_boxes(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    if (!GTK_IS_MESSAGE_DIALOG(w->data) || !gtk_widget_get_visible(GTK_WIDGET(w->data))) continue;
    gchar* text = nullptr;
    g_object_get(w->data, "text", &text, nullptr);
    std::cerr << "probe: answered message: " << (text ? text : "") << "\n";
    g_free(text);
    gtk_dialog_response(GTK_DIALOG(w->data), 1);
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

// Stands in for the user at start-up: answers message boxes, and gives up
// (ending the event loop) when the page has not reported within `seconds`.
inline void attend_the_window(unsigned seconds) {
  g_timeout_add(300, answer_message_boxes, nullptr);
  g_timeout_add_seconds(seconds, +[](gpointer) -> gboolean {
    std::cerr << "probe: timed out\n";
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// A search answer: `records` result rows in groups of two and three (a keeper
// each), written by the application's own serializer exactly as a search
// answers. About 280 bytes a row, so a million rows make some 280 MB. The
// same count gives the same text. `similar` adds the matches a search for
// similar audio gives some rows.
inline std::string generated_result_answer(std::size_t records, bool similar = false) {
  // Latin-1 and wider characters too, as names in real libraries have them.
  static const char* const kWords[] = {"Door", "Wind", "Impact", "Whoosh", "Rain", "Crowd “walla”", "Engine", "Glass", "Métal", "Footstep"};
  database::ResultGroups groups;
  std::uint64_t id = 1;
  for (std::size_t g = 0; id <= records; ++g) {
    const std::size_t size = g % 7 == 0 ? 3 : 2;
    const char* word = kWords[g % 10];
    std::vector<database::ResultRecord> group;
    for (std::size_t i = 0; i < size && id <= records; ++i, ++id) {
      database::ResultRecord r;
      r.id = id;
      r.path = fmt::format("/Volumes/Library {}/{}/Session {:04}", g % 9, word, g % 997);
      r.filename = fmt::format("{} {:06} take {}.wav", word, g, i);
      r.algorithm = {i == 0 ? records::Algorithm::Keep : g % 5 == 0 ? records::Algorithm::SimilarFilename
                                                                    : records::Algorithm::Basic};
      r.channels = 2;
      r.bitdepth = 24;
      r.samplerate = 48000;
      r.duration = fmt::format("0:{:02}.500", g % 60);
      r.description = fmt::format("{} recorded at dusk, close \"perspective\", take {}", word, i);
      if (i) r.why = fmt::format("Same file name as record {}", id - i);
      if (g % 3 == 0) r.peak_db = -0.5 - static_cast<double>(g % 40) / 4;
      // Similar audio's matches: objects keyed by record ids.
      if (similar && i && g % 11 == 0) r.matches = std::map<std::uint64_t, double>{{id - i, 93.5}, {id + 1000, 87.25}};
      group.push_back(std::move(r));
    }
    groups.push_back(std::move(group));
  }
  return database::serialize_result_groups(groups);
}

}  // namespace orvane::probe
