/*
 * Declares save() for the store and forward-declares the core class Sink.
 */
#pragma once
#include "core/log.h"

namespace orvane::core {
class Sink;
}

namespace orvane::store {
void save();
}  // namespace orvane::store
