// Runs a check as an unprivileged user: root (as CI runs) ignores file modes,
// so permission tests run their check in a child that dropped to "nobody".
#pragma once

#include <filesystem>
#include <functional>

namespace orvane::test {

enum class ChildResult { Passed, Failed, CannotDrop };

// Runs `check` in a forked child as uid/gid 65534 when this process is root,
// in this process otherwise. `open_up` folders are made searchable by all
// first, so the child can reach the files below them.
ChildResult run_unprivileged(const std::function<bool()>& check,
                             std::initializer_list<std::filesystem::path> open_up = {});

}  // namespace orvane::test
