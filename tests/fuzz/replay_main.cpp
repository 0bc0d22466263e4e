// Runs every file of a corpus folder through one fuzz target:
//   fuzz_replay TARGET FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

// Returns 0 when at least one file was run, 1 when there was none and 2 for wrong arguments or an
// unknown target. A target that traps ends the whole process at that file, so no count is printed.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: fuzz_replay chunk_walker|metadata_parsers|record_text|wavpack_stream|flac|analysis_blobs|soundminer_lines|mcp_messages|json_read FOLDER\n");
    return 2;
  }
  std::string target = argv[1];
  // The targets share one signature, so the chain gives a single function pointer, null for an
  // unknown name.
  auto run = target == "chunk_walker"       ? &orvane::fuzz::chunk_walker
             : target == "metadata_parsers" ? &orvane::fuzz::metadata_parsers
             : target == "record_text"      ? &orvane::fuzz::record_text
             : target == "wavpack_stream"   ? &orvane::fuzz::wavpack_stream
             : target == "flac"             ? &orvane::fuzz::flac
             : target == "analysis_blobs"   ? &orvane::fuzz::analysis_blobs
             : target == "soundminer_lines" ? &orvane::fuzz::soundminer_lines
             : target == "mcp_messages"     ? &orvane::fuzz::mcp_messages
             : target == "json_read"        ? &orvane::fuzz::json_read
                                            : nullptr;
  if (!run) {
    std::fprintf(stderr, "unknown target %s\n", argv[1]);
    return 2;
  }
  int count = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(argv[2])) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    // An empty file gives size 0 and possibly a null data(), so a target must check the size
    // before it reads.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    run(bytes.data(), bytes.size());
    ++count;
  }
  std::printf("%s: %d inputs\n", argv[1], count);
  // A folder without files counts as a failure, so an unfilled corpus does not pass unnoticed.
  return count > 0 ? 0 : 1;
}
