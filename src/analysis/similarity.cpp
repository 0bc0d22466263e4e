/*
 * Turns fingerprints or checksums into groups of like records. similarity_search() indexes the
 * fingerprints, has query_files_parallel() find the pairs, joins full matches by union-find, puts
 * each group of clips under the group of its best container, and fills in the error rates of
 * members joined only through others. Inside the search a file goes by its number in the index,
 * and positions turns that into the record position used in the results; the two differ once a
 * record has no fingerprint. group_by_audio_hash() needs no index and compares checksums.
 */
#include "analysis/similarity.h"

#include <oneapi/tbb/parallel_for.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace orvane::analysis {

// Sorts the matches of one query by how much of each side was covered: both sides give a full
// pair, one side makes the covered file a clip of the other, neither gives nothing. With coverage
// 0.95 of q and 0.30 of the match, q is the clip.
std::vector<SimilarityPair> next_similarity_pair(std::uint64_t q, const std::vector<FingerprintMatch>& matches,
                                                 const PairContext& ctx) {
  std::vector<SimilarityPair> out;
  const auto position = [&](std::uint64_t file) { return (*ctx.positions)[file]; };
  for (const FingerprintMatch& m : matches) {
    const MatchScore& s = m.score;
    // Written as a negated comparison so that a NaN error rate is rejected too.
    if (s.frames_compared < kMinComparedFrames || m.file == q || !(s.ber <= ctx.limit)) continue;
    const bool a_covered = s.coverage_a >= kCoverFull;
    const bool b_covered = s.coverage_b >= kCoverFull;
    if (a_covered && b_covered) {
      if (ctx.hashes) {
        const auto& ha = (*ctx.hashes)[position(q)];
        const auto& hb = (*ctx.hashes)[position(m.file)];
        // When checksums are given, a missing one counts as different.
        if (!ha || !hb || *ha != *hb) continue;
      }
      out.emplace_back(FullPair{q, m.file, s.ber});
    } else if (a_covered) {
      if (ctx.subset && s.frames_compared >= kMinClipFrames) out.emplace_back(SubsetPair{q, m.file, m.offset, s.ber});
    } else if (b_covered) {
      // The roles are swapped, so the offset changes sign: at -430, frame 0 of the match lies on
      // frame 430 of q.
      if (ctx.subset && s.frames_compared >= kMinClipFrames) out.emplace_back(SubsetPair{m.file, q, -m.offset, s.ber});
    }
  }
  return out;
}

std::vector<SimilarityPair> query_files_parallel(const FingerprintIndex& index, const PairContext& ctx,
                                                 const SimilarityProgress& progress, const std::atomic<bool>& cancel) {
  const std::uint64_t n = index.size();
  const std::uint64_t total = std::max<std::uint64_t>(1, n);
  index.table();
  // One slot per file: workers write without a lock, and the joined order does not depend on which
  // of them finishes first.
  std::vector<std::vector<SimilarityPair>> per_file(n);
  std::atomic<std::uint64_t> done{0};
  tbb::parallel_for(tbb::blocked_range<std::uint64_t>(0, n, 1), [&](const tbb::blocked_range<std::uint64_t>& range) {
    for (std::uint64_t q = range.begin(); q != range.end(); ++q) {
      // Counted before the cancel check, so skipped files still advance the progress. Calls from
      // different workers may arrive out of order.
      const std::uint64_t d = done.fetch_add(1) + 1;
      if (d % kProgressEvery == 0 && progress) progress(d, total);
      if (cancel.load(std::memory_order_relaxed)) continue;
      const AudioFingerprint& fq = index.fingerprint(q);
      const auto candidates = index.query(fq, 2);
      const std::size_t top = std::min<std::size_t>(FingerprintIndex::kTopCandidates, candidates.size());
      std::vector<FingerprintMatch> matches;
      matches.reserve(top);
      for (std::size_t c = 0; c < top; ++c)
        matches.push_back(refine_candidate(fq, index.fingerprint(candidates[c].file), candidates[c]));
      per_file[q] = next_similarity_pair(q, matches, ctx);
    }
  });
  std::size_t count = 0;
  for (const auto& v : per_file) count += v.size();
  std::vector<SimilarityPair> pairs;
  pairs.reserve(count);
  for (auto& v : per_file) pairs.insert(pairs.end(), v.begin(), v.end());
  return pairs;
}

std::uint64_t container_top_group(std::uint64_t r, const std::unordered_map<std::uint64_t, std::uint64_t>& next) {
  std::vector<std::uint64_t> path{r};
  // Maps each group on the path to its index there, which shows where a cycle begins.
  std::unordered_map<std::uint64_t, std::size_t> seen{{r, 0}};
  while (true) {
    const auto it = next.find(path.back());
    if (it == next.end()) return path.back();
    // Only the cycle is searched, not the way into it. With 2 -> 5 -> 7 -> 5 the path is 2, 5, 7
    // and the answer is 5, the same as when starting from 5 or 7.
    if (const auto s = seen.find(it->second); s != seen.end())
      return *std::min_element(path.begin() + static_cast<std::ptrdiff_t>(s->second), path.end());
    seen.emplace(it->second, path.size());
    path.push_back(it->second);
  }
}

std::uint64_t union_find_root(std::vector<std::uint64_t>& parent, std::uint64_t x) {
  while (parent[x] != x) {
    // Points x at its grandparent on the way up, which shortens the path for later lookups.
    parent[x] = parent[parent[x]];
    x = parent[x];
  }
  return x;
}

double parse_duration_seconds(std::string_view text) {
  const auto trim = [](std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
  };
  text = trim(text);
  double value = 0.0;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view part = trim(text.substr(0, colon));
    double x = 0.0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), x);
    // The whole part must be a finite number: "12s", "+5" and "inf" all count as 0, while a
    // negative number is kept.
    if (ec != std::errc{} || end != part.data() + part.size() || !std::isfinite(x)) x = 0.0;
    // Each further part moves the earlier ones up by 60: "1:02:03.5" goes 1, 62, 3723.5. An
    // unreadable part still takes its place, so "1:xx:30" is 3630.
    value = value * 60.0 + x;
    if (colon == std::string_view::npos) break;
    text.remove_prefix(colon + 1);
  }
  return value;
}

namespace {

// Where a whole group of clips is placed. The group and file fields are file numbers, the position
// fields are record positions.
struct ContainerChoice {
  std::uint64_t container_group = 0, container_file = 0;
  std::uint64_t clip_position = 0, container_position = 0;
  double seconds = 0.0, ber = 0.0;
};

// The same key for both orders of a pair, with the smaller number in the upper half. File numbers
// must fit in 32 bits, as the key is split again later.
std::uint64_t pair_key(std::uint64_t i, std::uint64_t j) { return (std::min(i, j) << 32) | std::max(i, j); }

}  // namespace

std::vector<SimilarityGroup> similarity_search(std::vector<std::optional<AudioFingerprint>> fingerprints,
                                               std::uint64_t flip_depth, bool subset, const AudioHashes* hashes,
                                               double limit, const SimilarityProgress& progress,
                                               const std::atomic<bool>& cancel) {
  FingerprintIndex index(flip_depth);
  std::vector<std::uint64_t> positions;
  std::uint64_t postings = 0;
  // Counted in a pass of its own, because the next loop moves the fingerprints away.
  for (const auto& fp : fingerprints)
    if (fp) postings += posting_count(*fp);
  index.reserve_postings(postings);
  for (std::uint64_t p = 0; p < fingerprints.size(); ++p) {
    if (!fingerprints[p]) continue;
    index.add_fingerprint(std::move(*fingerprints[p]));
    // Kept in step with the index: if records 0, 2 and 3 have fingerprints, file 1 is record 2.
    // Positions rise with file numbers.
    positions.push_back(p);
  }
  fingerprints.clear();
  index.build_table();

  const PairContext ctx{&positions, limit, hashes, subset};
  const std::vector<SimilarityPair> pairs = query_files_parallel(index, ctx, progress, cancel);

  const std::uint64_t n = index.size();
  std::vector<std::uint64_t> parent(n);
  for (std::uint64_t i = 0; i < n; ++i) parent[i] = i;
  for (const auto& pair : pairs) {
    const auto* full = std::get_if<FullPair>(&pair);
    if (!full) continue;
    const std::uint64_t ra = union_find_root(parent, full->a), rb = union_find_root(parent, full->b);
    // The smaller root always wins, so a root is the lowest file number of its set whatever the
    // order of the pairs.
    if (ra != rb) parent[std::max(ra, rb)] = std::min(ra, rb);
  }
  std::vector<std::uint64_t> root(n);
  for (std::uint64_t i = 0; i < n; ++i) root[i] = union_find_root(parent, i);

  std::unordered_map<std::uint64_t, ContainerChoice> choices;
  for (const auto& pair : pairs) {
    const auto* sub = std::get_if<SubsetPair>(&pair);
    // A clip already in its container's group through full matches is not placed again.
    if (!sub || root[sub->clip] == root[sub->container]) continue;
    // An alignment that starts before the container's first frame is given as 0 seconds.
    const ContainerChoice offer{root[sub->container], sub->container, positions[sub->clip], positions[sub->container],
                                static_cast<double>(std::max<std::int64_t>(sub->offset, 0)) / kFramesPerSecond,
                                sub->ber};
    auto [it, inserted] = choices.try_emplace(root[sub->clip], offer);
    if (inserted) continue;
    const ContainerChoice& cur = it->second;
    // The lowest error rate wins, then the container with the longer fingerprint; on a full tie
    // the earlier pair stays.
    if (offer.ber < cur.ber || (offer.ber == cur.ber && index.fingerprint(offer.container_file).subs.size() >
                                                           index.fingerprint(cur.container_file).subs.size()))
      it->second = offer;
  }

  std::vector<std::uint64_t> top(n);
  {
    std::unordered_map<std::uint64_t, std::uint64_t> next;
    for (const auto& [r, c] : choices) next.emplace(r, c.container_group);
    std::unordered_map<std::uint64_t, std::uint64_t> top_of_root;
    for (std::uint64_t i = 0; i < n; ++i) {
      // Each root's chain is followed once, and its other files reuse the result.
      auto [it, inserted] = top_of_root.try_emplace(root[i], 0);
      if (inserted) it->second = container_top_group(root[i], next);
      top[i] = it->second;
    }
  }

  std::map<std::uint64_t, SimilarityGroup> groups;  // by top group
  std::map<std::uint64_t, std::vector<std::uint64_t>> member_files;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint64_t g = top[i];
    SimilarityGroup& group = groups[g];
    if (root[i] == g) {
      group.members.push_back(positions[i]);
      member_files[g].push_back(i);
    } else {
      // A root differs from its top only if it has a choice, so at() finds one. In a chain the
      // clip still names its direct container, not a file of the top group.
      const ContainerChoice& c = choices.at(root[i]);
      group.clips.push_back({positions[i], c.container_position, c.seconds, c.ber});
    }
  }

  std::unordered_map<std::uint64_t, double> rates;
  for (const auto& pair : pairs) {
    const auto* full = std::get_if<FullPair>(&pair);
    if (!full || std::isnan(full->ber)) continue;
    auto [it, inserted] = rates.try_emplace(pair_key(full->a, full->b), full->ber);
    // A pair may be found from both sides with different rates; the lower is kept.
    if (!inserted && full->ber < it->second) it->second = full->ber;
  }

  for (const auto& [g, files] : member_files) {
    // Two members can only have been joined by a direct match, so their rate is known. With three,
    // 0-1 and 1-2 may have matched while 0-2 has no rate yet.
    if (files.size() < 3) continue;
    for (std::size_t a = 0; a < files.size(); ++a) {
      const std::uint64_t i = files[a];
      std::vector<std::uint64_t> missing;
      for (std::size_t b = a + 1; b < files.size(); ++b)
        if (!rates.contains(pair_key(i, files[b]))) missing.push_back(files[b]);
      if (missing.empty()) continue;
      const auto candidates = index.query(index.fingerprint(i), 1);
      for (const std::uint64_t j : missing) {
        // Stays 0 when the query does not return j, so the comparison is then made around equal
        // starts.
        std::int64_t o = 0;
        for (const auto& c : candidates)
          if (c.file == j) {
            o = c.offset;
            break;
          }
        double best = 1.0;
        // Tries seven offsets, 7 to 13 for o = 10. The rate stays 1.0 if none of them has frames
        // to compare.
        for (std::int64_t x = o - 3; x <= o + 3; ++x) {
          const MatchScore s = compare_at_offset(index.fingerprint(i), index.fingerprint(j), x);
          if (s.frames_compared != 0) best = std::min(best, s.ber);
        }
        rates[pair_key(i, j)] = best;
      }
    }
  }

  for (const auto& [key, ber] : rates) {
    const std::uint64_t i = key >> 32, j = key & 0xffffffffU;
    // Both files have the same root, so the top of i serves for the pair.
    groups[top[i]].pair_bers.push_back({positions[i], positions[j], ber});
  }
  std::vector<SimilarityGroup> out;
  for (auto& [g, group] : groups) {
    for (const SubsetClip& c : group.clips) group.pair_bers.push_back({c.clip, c.container, c.ber});
    // Drops files that matched nothing.
    if (group.members.size() + group.clips.size() < 2) continue;
    std::sort(group.members.begin(), group.members.end());
    std::sort(group.clips.begin(), group.clips.end(),
              [](const SubsetClip& x, const SubsetClip& y) { return x.clip < y.clip; });
    std::sort(group.pair_bers.begin(), group.pair_bers.end(), [](const PairBer& x, const PairBer& y) {
      return x.first != y.first ? x.first < y.first : x.second < y.second;
    });
    out.push_back(std::move(group));
  }
  std::sort(out.begin(), out.end(), [](const SimilarityGroup& x, const SimilarityGroup& y) {
    // front() needs a member, which the top group has from its own files; it is the lowest
    // position after the sort above.
    return x.members.front() < y.members.front();
  });
  return out;
}

std::vector<SimilarityGroup> group_by_audio_hash(const AudioHashes& hashes, const std::vector<std::string>& durations) {
  struct HashLess {
    bool operator()(const AudioHash& x, const AudioHash& y) const {
      return x.high != y.high ? x.high < y.high : x.low < y.low;
    }
  };
  std::map<AudioHash, std::vector<std::uint64_t>, HashLess> by_hash;
  for (std::uint64_t p = 0; p < hashes.size(); ++p) {
    if (!hashes[p]) continue;
    // Records past the end of the list are treated like those with blank text and kept. Text that
    // is present but unreadable counts as 0 and leaves the record out.
    if (p < durations.size()) {
      std::string_view d = durations[p];
      const bool blank = d.find_first_not_of(" \t\r\n") == std::string_view::npos;
      if (!blank && parse_duration_seconds(d) <= 0.0) continue;
    }
    by_hash[*hashes[p]].push_back(p);
  }
  std::vector<SimilarityGroup> out;
  for (auto& [hash, members] : by_hash)
    if (members.size() >= 2) out.push_back({std::move(members), {}, {}});
  // The map runs in checksum order; the result is put in order of each group's first record.
  std::sort(out.begin(), out.end(), [](const SimilarityGroup& x, const SimilarityGroup& y) {
    return x.members.front() < y.members.front();
  });
  return out;
}

}  // namespace orvane::analysis
