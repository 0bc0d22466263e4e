/*
 * Moves staged conversion results onto their originals' paths by renames, and repairs what an
 * interrupted run left. commit_staged takes the whole chunk through one stage at a time: each
 * stage hands on only the files that passed it, and a file that drops out before the final rename
 * has its new version removed and a failure noted. finish_interrupted_commits learns what was
 * under way from file names alone, so both functions must agree on the name patterns.
 */
#include "processing/commit_staged.h"

#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>

#include <cerrno>
#include <charconv>
#include <set>
#include <unordered_map>

#include "store/path_key.h"
#include "core/log.h"
#include "audio/audio_error.h"
#include "platform/trash.h"
#include "processing/checkpoint.h"

namespace orvane::processing {

namespace {

constexpr std::string_view kTarget = "orvan_lib";
constexpr std::string_view kReadySuffix = ".orvane-ready";

std::string text_of(const fs::path& p) { return store::display_text(p); }

bool exists_following_links(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::status(p, ec));
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

struct Pending {
  fs::path original;
  fs::path ready;
};

}  // namespace

// Staying in the original's folder keeps the later rename on one file system. The full name is
// kept, extension included, because finish_interrupted_commits recovers the original's name by
// cutting off the dot and the suffix.
fs::path ready_path_for(const fs::path& original) {
  return original.parent_path() / ("." + original.filename().native() + std::string(kReadySuffix));
}

// Entries are appended in this order: job failures and records with nothing to place, as the
// outcomes come, then completed records, then the failures met here.
void commit_staged(std::vector<StepOutcome> outcomes, const FileDisposal& disposal, std::vector<CommitResult>& results) {
  // Files still to be placed, by record id; owner leads from an original's path back to its
  // record. A record with two files starts at 2 and succeeds only when both renames have brought
  // it to 0, so one failed file withholds the success.
  std::unordered_map<std::uint64_t, std::size_t> remaining;
  std::unordered_map<std::string, std::uint64_t> owner;
  std::vector<audio::StagedPair> all;
  std::vector<std::string> failures;

  for (auto& o : outcomes) {
    if (!o.ok()) {
      results.push_back(CommitResult::failure(std::move(o.error)));
    } else if (o.staged.empty()) {
      results.push_back(CommitResult::success(o.id));
    } else {
      remaining[o.id] = o.staged.size();
      for (auto& f : o.staged) {
        owner[f.original.native()] = o.id;
        all.push_back(std::move(f));
      }
    }
  }
  if (all.empty()) return;

  // 1. Every staged file under its ready name: from here on a crash leaves a
  //    complete new version that the next run can place.
  std::vector<Pending> ready;
  for (const auto& f : all) {
    if (disposal.kind == FileDisposal::Kind::Keep) {
      remove_quietly(f.staged);
      failures.push_back(fmt::format(
          "{}: the original can't be kept where it is, because the new version takes its place; choose Trash, "
          "Archive or Delete for the originals, so the file was left as it was",
          text_of(f.original)));
      continue;
    }
    const fs::path r = ready_path_for(f.original);
    if (::rename(f.staged.c_str(), r.c_str()) != 0) {
      // Saved at once, because remove_quietly may change errno before the message is built.
      const int err = errno;
      remove_quietly(f.staged);
      failures.push_back(fmt::format("{}: the new version couldn't be readied ({}), so the file was left as it was",
                                     text_of(f.original), audio::system_error_text(err)));
      continue;
    }
    ready.push_back({f.original, r});
  }
  checkpoint("commit: ready");

  // 2. The originals out of the way.
  std::vector<Pending> go_on;
  switch (disposal.kind) {
    // Keep arrives with an empty list, each file having been refused above. Delete leaves the
    // originals alone for now: the rename in step 3 replaces them.
    case FileDisposal::Kind::Keep:
    case FileDisposal::Kind::Delete:
      go_on = std::move(ready);
      break;
    case FileDisposal::Kind::Trash: {
      std::vector<fs::path> originals;
      for (const auto& p : ready) originals.push_back(p.original);
      std::optional<std::string> error;
      if (!originals.empty()) error = platform::move_to_trash(originals);
      if (error) core::log::warn(kTarget, "Moving {} originals to the Trash failed: {}", originals.size(), *error);
      checkpoint("commit: originals trashed");
      for (auto& p : ready) {
        // One error text covers the whole batch, so each file is judged by whether its original is
        // gone. Of three originals with one still there, two go on and the third loses only its
        // ready file.
        if (!exists_following_links(p.original)) {
          go_on.push_back(std::move(p));
        } else {
          remove_quietly(p.ready);
          failures.push_back(fmt::format("{}: couldn't move the original to the Trash, so the file was left as it was ({})",
                                         text_of(p.original), error ? *error : std::string("it's still there")));
        }
      }
      break;
    }
    case FileDisposal::Kind::Archive:
      for (auto& p : ready) {
        // Originals are archived one by one, so a stop can leave some moved and others not. Which
        // is which shows afterwards in whether an original still stands beside its ready file.
        if (auto err = move_file(p.original, archive_destination(disposal.folder, p.original))) {
          remove_quietly(p.ready);
          failures.push_back(fmt::format("{}: couldn't archive the original, so the file was left as it was ({})",
                                         text_of(p.original), *err));
        } else {
          go_on.push_back(std::move(p));
        }
        checkpoint("commit: original archived");
      }
      break;
  }

  // 3. The new versions onto the originals' paths.
  std::vector<fs::path> placed;
  for (const auto& p : go_on) {
    if (::rename(p.ready.c_str(), p.original.c_str()) == 0) {
      placed.push_back(p.original);
    } else {
      // The ready file is kept here, unlike in the earlier stages, so that
      // finish_interrupted_commits can still place it once the original's path is free.
      failures.push_back(fmt::format(
          "{}: the original was moved away but the new version couldn't be put in its place ({}); it's at {}",
          text_of(p.original), audio::system_error_text(errno), text_of(p.ready)));
    }
    checkpoint("commit: placed");
  }

  // 4. Records whose every file is in place, then the failures made here.
  for (const auto& o : placed) {
    auto it = owner.find(o.native());
    if (it == owner.end()) continue;
    auto& left = remaining[it->second];
    if (left > 0 && --left == 0) results.push_back(CommitResult::success(it->second));
  }
  for (auto& f : failures) results.push_back(CommitResult::failure(std::move(f)));
}

namespace {

// ".{stem}.velcodex-{pid}-{n}{ext}": the pid of the writer, or 0.
pid_t staged_writer_pid(const std::string& name) {
  // For ".kick.velcodex-4120-2.wav" the marker is found at 5, the digits start 10 characters later
  // and 4120 is returned, as a dash follows it. The last marker counts, so a stem that contains
  // the same text does no harm.
  if (name.empty() || name[0] != '.') return 0;
  auto at = name.rfind(".velcodex-");
  if (at == std::string::npos) return 0;
  const char* b = name.data() + at + 10;
  const char* e = name.data() + name.size();
  long pid = 0;
  auto [ptr, ec] = std::from_chars(b, e, pid);
  if (ec != std::errc() || ptr == e || *ptr != '-' || pid <= 0) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

std::vector<fs::path> finish_interrupted_commits(const std::vector<std::string>& files) {
  std::set<fs::path> folders;
  for (const auto& f : files) {
    fs::path p(f);
    if (p.has_parent_path()) folders.insert(p.parent_path());
  }
  std::vector<fs::path> placed;
  for (const auto& folder : folders) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) continue;
    // The listing is gathered before anything is renamed or removed, since it is unspecified
    // whether a directory iterator sees changes made while it runs.
    std::vector<fs::path> entries;
    for (; it != end; it.increment(ec)) {
      if (ec) break;
      entries.push_back(it->path());
    }
    for (const auto& entry : entries) {
      const std::string name = entry.filename().native();
      if (name.size() > 1 + kReadySuffix.size() && name[0] == '.' && name.ends_with(kReadySuffix)) {
        // ".kick.wav.orvane-ready" has 22 characters; without the dot and the 13 of the suffix,
        // the 8 of "kick.wav" remain.
        const fs::path original = folder / name.substr(1, name.size() - 1 - kReadySuffix.size());
        std::error_code sec;
        // The link itself is examined, not its target, so a link that leads nowhere still counts
        // as an original and is not renamed over.
        if (fs::exists(fs::symlink_status(original, sec))) {
          core::log::info(kTarget, "Removing an unplaced new version of {}; the original is still there", text_of(original));
          remove_quietly(entry);
        } else if (::rename(entry.c_str(), original.c_str()) == 0) {
          core::log::info(kTarget, "Put the new version of {} in place, left by an interrupted run", text_of(original));
          placed.push_back(original);
        } else {
          core::log::warn(kTarget, "Could not put {} in place: {}", text_of(entry), audio::system_error_text(errno));
        }
        continue;
      }
      // Signal 0 sends nothing and only tests for the process. Just ESRCH proves it gone; a
      // process of another user gives a different error, and its file stays.
      if (pid_t pid = staged_writer_pid(name); pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) {
        core::log::info(kTarget, "Removing {}, left by a run that stopped", text_of(entry));
        remove_quietly(entry);
      }
    }
  }
  return placed;
}

}  // namespace orvane::processing
