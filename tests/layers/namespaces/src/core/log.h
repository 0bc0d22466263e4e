#pragma once
namespace orvane::core::log {
void info();
}  // namespace orvane::core::log
