#include "shell/background_release.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace orvane::shell;

TEST(LetGoOfAnswerText, ATextStillHeldElsewhereIsLeftWhole) {
  // Large enough to be given back page by page by its last holder.
  const std::size_t size = std::size_t(40) << 20;
  auto text = std::make_shared<const std::string>(size, 'x');
  auto kept = text;
  let_go_of_answer_text(std::move(text));
  EXPECT_EQ(static_cast<std::size_t>(std::count(kept->begin(), kept->end(), 'x')), size);
  // Its last holder lets go of it.
  let_go_of_answer_text(std::move(kept));
}
