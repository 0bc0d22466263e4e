/*
 * Runs the hooks that register_store_services puts on the service table, once with a working
 * folder and once with a recorded location that doesn't exist, and reads the outcome from the log
 * and the registered state.
 */
#include <gtest/gtest.h>

#include "core/services.h"
#include "platform/folders.h"
#include "store/orvan_state.h"
#include "store/store_services.h"
#include "store_fixture.h"

namespace orvane::store::test {
namespace {

TEST(StoreServices, SetupOpensAndRegistersTheStoreEvenWhenOpeningFails) {
  orvane::test::TempHome home;
  core::AppServices services;
  register_store_services(services);
  ASSERT_TRUE(services.open_saved_audio_data);
  ASSERT_TRUE(services.run_store_maintenance);
  core::AppHandle app;
  LogCapture logs;
  services.open_saved_audio_data(app);
  EXPECT_TRUE(logs.contains("(schema 12)"));
  ASSERT_NE(orvan_pool(app), nullptr);
  close_store(orvan_state(app)->replace(std::nullopt));

  // The state is registered even when no store could be opened, so a later caller finds a null
  // pool rather than no state.
  orvane::test::write_file(platform::app_data_dir() / "orvan-location.txt", "/nowhere/at/all");
  core::AppHandle failed;
  services.open_saved_audio_data(failed);
  EXPECT_TRUE(logs.contains("ERROR orvan_lib::orvan_db: orvan.sqlite unavailable: Saved audio data folder not found: /nowhere/at/all"));
  EXPECT_NE(orvan_state(failed), nullptr);
  EXPECT_EQ(orvan_pool(failed), nullptr);
}

}  // namespace
}  // namespace orvane::store::test
