#include "shell/main_thread.h"

#include <glib.h>

#include <atomic>

namespace orvane::shell {

namespace {
std::atomic<bool> g_running{false};

gboolean run_job(gpointer data) {
  auto* job = static_cast<std::function<void()>*>(data);
  if (g_running.load()) {
    try {
      (*job)();
    } catch (...) {
      // a job's failure is its own business; the loop goes on
    }
  }
  return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

bool post_to_main(std::function<void()> job) {
  if (!g_running.load()) return false;
  auto* heap = new std::function<void()>(std::move(job));
  // An idle source (not g_main_context_invoke) so that jobs always run in the
  // order they were posted, from whichever thread.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_job, heap, free_job);
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
  return true;
}

bool run_on_main(std::function<void()> job) {
  if (!g_main_context_is_owner(g_main_context_default())) return post_to_main(std::move(job));
  job();
  return true;
}

void set_main_loop_running(bool running) { g_running.store(running); }
bool main_loop_running() { return g_running.load(); }

}  // namespace orvane::shell
