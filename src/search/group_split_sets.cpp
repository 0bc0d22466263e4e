/*
 * Lists the files under the chosen folders and folds each split set into its L file.
 * walk_audio_folders collects the paths through Walker, leaving out hidden names and safe folders.
 * group_split_sets then looks for the partners of each L file among those paths, registers the
 * sets, drops the partners and works out the signatures of the remaining files in parallel.
 * Folders and files that can't be read are passed over without an error.
 */
#include "search/group_split_sets.h"

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <optional>
#include <unordered_set>

#include "core/log.h"
#include "audio/split/split_names.h"
#include "core/path_form.h"
#include "core/path_names.h"

namespace orvane::search {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "orvan_lib::audio::split";

// The name a chosen folder is known by: its last component ("." and ".."
// kept as they are, so they count as hidden like any dot name).
std::string root_name(std::string_view folder) {
  std::string s(folder);
  // Loops because slashes and "/." can alternate: "/a/b/./" becomes "/a/b/.", then "/a/b", and the
  // name is "b".
  for (;;) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (s.size() > 2 && s.ends_with("/.")) s.resize(s.size() - 2);
    else break;
  }
  auto slash = s.rfind('/');
  return slash == std::string::npos ? s : s.substr(slash + 1);
}

class Walker {
 public:
  explicit Walker(const std::vector<std::string>& safe_folders) {
    for (const auto& text : safe_folders) {
      // A safe folder marked on a found file may carry that file's bytes.
      std::string f = core::path_form::to_path(text);
      safe_.push_back(f);
      std::string trimmed = f;
      while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
      safe_.push_back(std::move(trimmed));
    }
  }

  void root(const fs::path& folder, std::vector<fs::path>& out) const {
    if (root_name(folder.native()).starts_with(".")) return;
    std::error_code ec;
    auto status = fs::status(folder, ec);  // a chosen folder that is a link is followed
    if (ec) return;
    // A chosen path may also be a single file, which then has to pass the safe folder test like
    // any other.
    if (fs::is_directory(status)) dir(folder, out);
    else if (fs::is_regular_file(status)) keep(folder, out);
  }

 private:
  // The kind of file is not looked at here. In a folder search, files that no codec serves are
  // dropped later, for want of details.
  void keep(const fs::path& file, std::vector<fs::path>& out) const {
    for (const auto& s : safe_)
      if (core::path_starts_with(file.native(), s)) return;
    out.push_back(file);
  }

  void dir(const fs::path& folder, std::vector<fs::path>& out) const {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    // increment(ec) reports a read error instead of throwing. The error ends the listing of this
    // folder, and the files found so far are kept.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) return;
      const fs::path& p = it->path();
      if (core::lossy_utf8(p.filename().native()).starts_with(".")) continue;
      std::error_code sec;
      // Looks at the link itself, so linked folders and files are left out. Following them could
      // recurse without end when a link points back to a parent folder.
      auto status = it->symlink_status(sec);
      if (sec) continue;
      if (fs::is_directory(status)) dir(p, out);
      else if (fs::is_regular_file(status)) keep(p, out);
    }
  }

  std::vector<std::string> safe_;
};

bool is_l_label(const audio::SplitName& name) { return name.label == "L"; }

// Changes only the ASCII letters, whatever the locale, so the bytes of other UTF-8 characters stay
// intact.
std::string ascii_case(std::string_view s, bool upper) {
  std::string out(s);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Overlapping folders give the same file more than once; find_folder_files removes the repeats.
std::vector<fs::path> walk_audio_folders(const std::vector<std::string>& folders,
                                         const std::vector<std::string>& safe_folders) {
  Walker walker(safe_folders);
  std::vector<fs::path> out;
  for (const auto& folder : folders) walker.root(fs::path(folder), out);
  return out;
}

std::vector<std::pair<fs::path, store::FileSignature>> group_split_sets(const std::vector<std::string>& folders,
                                                                            const records::Preferences& prefs) {
  std::vector<fs::path> found = walk_audio_folders(folders, prefs.safe_folders);
  // Partners are looked up here and not on disk, so a partner that the walk left out, such as one
  // in a safe folder, does not count.
  std::unordered_set<std::string> lookup;
  lookup.reserve(found.size());
  for (const auto& p : found) lookup.insert(p.native());

  std::vector<fs::path> sets;
  std::unordered_set<std::string> partners;
  for (const auto& p : found) {
    auto name = audio::parse_split_name(p.native());
    if (!name || !is_l_label(*name)) continue;
    const fs::path folder = p.parent_path();
    bool any = false;
    for (std::string_view label : audio::split_channel_labels()) {
      if (label == "L") continue;
      // Tries the label as listed, then in upper and lower case. For "Amb.L.wav" and a label Ls
      // these are "Amb.Ls.wav", "Amb.LS.wav" and "Amb.ls.wav", and the first one present is taken.
      for (const std::string& spelling : {std::string(label), ascii_case(label, true), ascii_case(label, false)}) {
        fs::path partner = folder / fmt::format("{}.{}.{}", name->base, spelling, name->extension);
        if (lookup.count(partner.native())) {
          partners.insert(partner.native());
          any = true;
          break;
        }
      }
    }
    // An L file without any partner is not registered and goes on as an ordinary file.
    if (any) sets.push_back(p);
  }
  for (const auto& l : sets) audio::add_split_set_path(l.native());
  if (!sets.empty())
    core::log::info(kTarget, "Folder search: {} split sets ({} partner files read with them)", sets.size(), partners.size());

  std::vector<fs::path> kept;
  kept.reserve(found.size());
  // Moves the paths out of found, so it must not be read after this loop.
  for (auto& p : found)
    if (!partners.count(p.native())) kept.push_back(std::move(p));

  // One slot per file lets the workers write without a lock and keeps the order of the walk. Files
  // whose slot stays empty are left out of the result.
  std::vector<std::optional<store::FileSignature>> signatures(kept.size());
  tbb::parallel_for(std::size_t(0), kept.size(), [&](std::size_t i) { signatures[i] = store::file_signature(kept[i]); });
  std::vector<std::pair<fs::path, store::FileSignature>> out;
  out.reserve(kept.size());
  for (std::size_t i = 0; i < kept.size(); ++i)
    if (signatures[i]) out.emplace_back(std::move(kept[i]), std::move(*signatures[i]));
  return out;
}

}  // namespace orvane::search
