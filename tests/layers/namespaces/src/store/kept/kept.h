#pragma once
#include "core/log.h"

namespace orvane::store::kept {
struct Kept;
}  // namespace orvane::store::kept

namespace orvane::core {
struct Kept {
  int count = 0;
};
}  // namespace orvane::core
