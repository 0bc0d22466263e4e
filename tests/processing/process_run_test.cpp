// Whole processing runs on a small library with real files: the fixed order
// on a safety copy, files a remaining record still holds, a failure part way
// that says what was done, refusals before any work, and lack of rights.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio/audio_details.h"
#include "audio/codecs/audio_file.h"
#include "audio/codecs/codec_registry.h"
#include "core/command_args.h"
#include "processing/remove_request.h"
#include "processing/library_fixture.h"
#include "processing/process_records.h"
#include "processing/picture_caches.h"
#include "processing/record_removal.h"
#include "search/outcome.h"

namespace orvane::processing {
namespace {

namespace fs = std::filesystem;
using test::Library;
using test::read_bytes;
using test::write_bytes;

// Puts process_records through whole runs on real audio files and checks the returned result, the
// catalogue and disk afterwards, and the progress events held by the sink. A test lays out the
// files, writes a catalogue naming their paths where it needs one, opens it, and then fills in a
// RemoveRequest. Expected failures come back as text through run_error, which gives "" when
// nothing was thrown and lets exceptions other than RunError pass. Cases about missing rights run
// their body in a forked child through as_nobody, so the parent keeps its own rights and can
// inspect the disk afterwards.
std::string run_error(const std::function<void()>& f) {
  try {
    f();
  } catch (const RunError& e) {
    return e.what();
  }
  return "";
}

// Joins stage and message into one "stage | message" string, so a single comparison covers both,
// and keeps the order in which the sink returns the events.
std::vector<std::string> messages(const test::RecordingSink& sink, const std::string& event) {
  std::vector<std::string> out;
  for (const auto& p : sink.named(event)) out.push_back(p["stage"].get<std::string>() + " | " + p["message"].get<std::string>());
  return out;
}

// Compares whole strings, so the expected text must carry the stage and the exact spacing.
bool has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

TEST(ProcessRun, EveryStepOnTheSafetyCopyInItsOrder) {
  Library lib;
  const fs::path s = lib.sounds();
  // Both channels come from the same call, which makes the file dual mono: stereo in form, with
  // one signal in both channels.
  const auto stereo = test::wav16(48000, {test::tone(48000), test::tone(48000)});
  // One second of silence, one of tone and one of silence: three seconds, of which the middle one
  // should survive trimming.
  const auto padded = test::wav16(48000, {test::join(test::join(test::quiet(48000), test::tone(48000)), test::quiet(48000))});
  const auto hi = test::wav16(96000, {test::tone(96000)});
  fs::create_directories(s / "Rain");
  write_bytes(s / "keep.wav", test::wav16(48000, {test::tone(4800)}));
  write_bytes(s / "Rain" / "gone.wav", test::wav16(48000, {test::tone(4800)}));
  write_bytes(s / "shared.wav", test::wav16(48000, {test::tone(4800)}));
  write_bytes(s / "dm.wav", stereo);
  write_bytes(s / "pad.wav", padded);
  write_bytes(s / "hi.wav", hi);
  lib.write_catalogue({{1, (s / "keep.wav").string()},
                       {2, (s / "Rain" / "gone.wav").string()},
                       {3, (s / "shared.wav").string()},
                       {4, (s / "shared.wav").string()},
                       {5, (s / "dm.wav").string()},
                       {6, (s / "pad.wav").string(), 1},
                       {7, (s / "hi.wav").string(), 1, 96000}});
  // Soundminer's drawn pictures of a converted file and of a removed one.
  fs::create_directories(lib.caches());
  // One overview row for a file that will be converted and one for a file that will be removed.
  // Their different fates leave a count of 1 at the end.
  test::run_sql(lib.caches() / "waveforms.sqlite",
                fmt::format("CREATE TABLE overviews (filepathhash TEXT); INSERT INTO overviews VALUES ('{}'), ('{}');",
                            path_hash((s / "dm.wav").string()), path_hash((s / "Rain" / "gone.wav").string())));
  lib.open();
  // A search result is planted so that its clearing can be seen after the run; otherwise a null
  // pointer would prove nothing.
  lib.state->lock()->last_search = std::make_shared<search::LastSearch>();

  RemoveRequest req;
  req.clone = true;
  req.clone_tag = "thinned";
  // Record 3 goes, but record 4 names the same shared.wav. The request lists that file for
  // disposal all the same, and the run has to hold it back.
  req.records = {2, 3};
  req.files = {(s / "Rain" / "gone.wav").string(), (s / "shared.wav").string()};
  // The disposals differ on purpose (archive, delete, and the default for dual mono), so each
  // group of originals can be traced to its own place.
  req.delete_files = FileDisposal::archive(lib.archive());
  req.dual_mono = {{5, (s / "dm.wav").string()}};
  req.strip_dual_mono = true;
  req.trims = std::vector<audio::DualMono>{{6, (s / "pad.wav").string()}};
  req.trim_pad = 0.1;
  req.trim_originals = FileDisposal::archive(lib.archive());
  req.downsamples = std::vector<audio::DownsampleJob>{{7, (s / "hi.wav").string(), 48000}};
  req.downsample_originals = FileDisposal::remove();
  // dual-mono originals: the default, the Trash

  const RemoveResult r = process_records(lib.app, *lib.state, req);
  // The copy sits beside the source, named from the source's stem, an underscore and the tag.
  const fs::path copy = lib.catalogue().parent_path() / "Library_thinned.sqlite";
  EXPECT_EQ(r.db, "sqlite://" + copy.string());
  // The session moves over to the copy, so later work no longer touches the source catalogue.
  EXPECT_EQ(lib.state->lock()->db.url, r.db);
  EXPECT_EQ(lib.state->lock()->last_search, nullptr);
  EXPECT_EQ(r.converted, (std::vector<std::uint64_t>{5}));
  // The text after << is evaluated only when the check fails, so failed[0] is not read from an
  // empty list.
  EXPECT_TRUE(r.failed.empty()) << r.failed[0];
  ASSERT_EQ(r.trimmed.size(), 1u);
  // One second of tone plus 0.1 seconds kept on both sides is 1.2 seconds; the tolerance leaves
  // room for where the trim finds the edges.
  EXPECT_NEAR(r.trimmed[0].seconds, 1.2, 0.02);
  EXPECT_EQ(r.downsampled.size(), 1u);
  EXPECT_EQ(r.downsampled[0].rate, 48000u);
  EXPECT_TRUE(r.disposal_failed.empty());

  // The source is untouched; the copy has the changes.
  EXPECT_EQ(lib.ids(lib.catalogue()), (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(lib.ids(copy), (std::vector<std::uint64_t>{1, 4, 5, 6, 7}));
  EXPECT_EQ(lib.count(copy, "SELECT COUNT(*) FROM justinlinks WHERE metadataRecID IN (2, 3)"), 0);
  // Seven records less the two removed leave five links, so no other record lost its own.
  EXPECT_EQ(lib.count(copy, "SELECT COUNT(*) FROM justinlinks"), 5);
  EXPECT_EQ(lib.cell(copy, 5, "Channels"), "1");
  EXPECT_EQ(lib.cell(lib.catalogue(), 5, "Channels"), "2");
  EXPECT_EQ(lib.cell(copy, 6, "Duration"), audio::format_duration(r.trimmed[0].seconds));
  EXPECT_EQ(lib.cell(copy, 7, "SampleRate"), "48000");
  // 96000 frames at 96000 Hz last one second, which is 48000 frames at the new rate.
  EXPECT_EQ(lib.cell(copy, 7, "TotalFrames"), "48000");
  for (std::uint64_t id : {5, 6, 7}) EXPECT_EQ(lib.cell(copy, id, "_Dirty"), "1") << id;
  // Record 1 was not processed, so it must not be marked as changed.
  EXPECT_EQ(lib.cell(copy, 1, "_Dirty"), "0");

  // Files: the removed record's file archived, the shared one kept for record 4.
  EXPECT_FALSE(fs::exists(s / "Rain" / "gone.wav"));
  EXPECT_TRUE(fs::exists(mirror_path_under(lib.archive(), s / "Rain" / "gone.wav")));
  EXPECT_TRUE(fs::exists(s / "shared.wav"));
  EXPECT_EQ(test::wav_format(s / "dm.wav"), (std::pair<std::uint16_t, std::uint32_t>{1, 48000}));
  // The mono file takes over the original's path, while the stereo original lies in the Trash byte
  // for byte.
  EXPECT_EQ(read_bytes(test::trash_files() / "dm.wav"), stereo);
  EXPECT_EQ(read_bytes(mirror_path_under(lib.archive(), s / "pad.wav")), padded);
  EXPECT_LT(fs::file_size(s / "pad.wav"), padded.size());
  EXPECT_EQ(test::wav_format(s / "hi.wav"), (std::pair<std::uint16_t, std::uint32_t>{1, 48000}));
  // A name starting with a dot would be a leftover working file among the sounds.
  for (const auto& e : fs::recursive_directory_iterator(s)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
  // Pictures of the converted file forgotten; those of the removed one kept.
  EXPECT_EQ(lib.count(lib.caches() / "waveforms.sqlite", "SELECT COUNT(*) FROM overviews"), 1);

  const auto main = messages(*lib.sink, "search-status");
  const std::vector<std::string> order{"Database Cloning | Creating Safety Copy of Current Database...",
                                       "Dual Mono Processing | Dual Mono Records Stripped",
                                       "Trimming Silence | Silence trimmed",
                                       "Downsampling | Files downsampled",
                                       "Record Removal | Records Removed Successfully",
                                       "Audio File Management | Archiving Files...",
                                       "Final Checks | Success!"};
  // Walks the messages once and moves on only when the next expected one turns up. Other messages
  // may come between, but a missing or misplaced one stops the count short of the list's size.
  std::size_t at = 0;
  for (const auto& m : main)
    if (at < order.size() && m == order[at]) ++at;
  EXPECT_EQ(at, order.size()) << "missing in order: " << (at < order.size() ? order[at] : "");
  EXPECT_TRUE(has(messages(*lib.sink, "search-sub-status"), "Final Checks |  Removal is complete"));
}

TEST(ProcessRun, NothingToDoStillEndsWithSuccess) {
  Library lib;
  RemoveRequest req;
  // A clone is asked for too, but with no records to change none is made. No catalogue is written
  // or opened here, so the run must manage without one.
  req.files_only = true;
  req.clone = true;
  const auto r = process_records(lib.app, *lib.state, req);
  EXPECT_EQ(r.db, "");
  EXPECT_TRUE(r.converted.empty() && r.trimmed.empty() && r.downsampled.empty() && r.untrimmed == 0);
  const auto main = messages(*lib.sink, "search-status");
  EXPECT_FALSE(has(main, "Database Cloning | Creating Safety Copy of Current Database..."));
  EXPECT_TRUE(has(main, "Final Checks | Success!"));
  EXPECT_TRUE(has(messages(*lib.sink, "search-sub-status"), "Starting | Nothing to report here..."));
}

TEST(ProcessRun, AFailurePartWaySaysWhatWasAlreadyDone) {
  Library lib;
  const fs::path s = lib.sounds();
  write_bytes(s / "dm.wav", test::wav16(48000, {test::tone(4800), test::tone(4800)}));
  write_bytes(s / "b.wav", test::wav16(48000, {test::tone(4800)}));
  lib.write_catalogue({{1, (s / "dm.wav").string()}, {2, (s / "b.wav").string()}});
  // The trigger aborts deletes but not updates, so the mono conversion can finish and record its
  // result before the removal fails.
  test::run_sql(lib.catalogue(), "CREATE TRIGGER no_delete BEFORE DELETE ON justinmetadata BEGIN "
                                 "SELECT RAISE(ABORT, 'records are protected'); END;");
  lib.open();
  RemoveRequest req;
  req.records = {2};
  req.files = {(s / "b.wav").string()};
  req.delete_files = FileDisposal::trash();
  req.dual_mono = {{1, (s / "dm.wav").string()}};
  req.strip_dual_mono = true;
  const std::string text = run_error([&] { process_records(lib.app, *lib.state, req); });
  // rfind with position 0 tests for a prefix: it looks at the start of the text and nowhere else.
  EXPECT_EQ(text.rfind("Failed to remove records: ", 0), 0u) << text;
  EXPECT_NE(text.find("records are protected"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("Already done before this failure: 1 file converted to mono.")) << text;
  // The finished conversion is not rolled back, which is why the error has to list it.
  EXPECT_EQ(lib.cell(lib.catalogue(), 1, "Channels"), "1");
  EXPECT_TRUE(fs::exists(s / "b.wav"));  // no file is touched after a failed removal
  // The progress event carries the text up to the first blank line; the account of what was
  // already done appears in the thrown error alone.
  EXPECT_TRUE(has(messages(*lib.sink, "search-status"), "Record Removal | " + text.substr(0, text.find("\n\n"))));
}

TEST(ProcessRun, RefusedBeforeAnyWork) {
  Library lib;
  const fs::path s = lib.sounds();
  write_bytes(s / "dm.wav", test::wav16(48000, {test::tone(4800), test::tone(4800)}));
  // Taken before the runs so that the file can be compared byte for byte after both refusals.
  const auto before = read_bytes(s / "dm.wav");
  RemoveRequest keep;
  keep.files_only = true;
  keep.dual_mono = {{1, (s / "dm.wav").string()}};
  keep.strip_dual_mono = true;
  // The mono file is written to the original's own path, so leaving the original there is
  // impossible.
  keep.dual_mono_originals = FileDisposal::keep();
  EXPECT_NE(run_error([&] { process_records(lib.app, *lib.state, keep); }).find("can't be kept where they are"),
            std::string::npos);
  // Copied from the first request with just the disposal changed, so the relative archive folder
  // is the one cause of this refusal.
  RemoveRequest relative = keep;
  relative.dual_mono_originals = FileDisposal::archive("Archive Folder");
  EXPECT_NE(run_error([&] { process_records(lib.app, *lib.state, relative); }).find("is not a full path"), std::string::npos);
  EXPECT_EQ(read_bytes(s / "dm.wav"), before);
  // No event at all, not even a starting message: both requests are turned down before progress is
  // reported.
  EXPECT_TRUE(lib.sink->events().empty());
}

TEST(ProcessRun, CloneTagWithAFolderEndsTheRunBeforeAnything) {
  Library lib;
  lib.write_catalogue({{1, "/x.wav"}});
  lib.open();
  RemoveRequest req;
  req.clone = true;
  // The tag becomes part of a file name, where a slash would point into another folder.
  req.clone_tag = "old/new";
  req.records = {1};
  const std::string text = run_error([&] { process_records(lib.app, *lib.state, req); });
  EXPECT_EQ(text.rfind("Failed to create database clone: The safety copy's tag", 0), 0u) << text;
  EXPECT_EQ(lib.ids(lib.catalogue()), (std::vector<std::uint64_t>{1}));
  // After the failed clone the session must still point at the source catalogue.
  EXPECT_EQ(lib.state->lock()->db.url, lib.url());
}

// Runs `body` in a child that has given up root; its exit status is the
// result (3: rights could not be dropped).
int as_nobody(const std::function<bool()>& body) {
  pid_t pid = ::fork();
  // The child leaves through _exit on both paths, so it does not return into the test and run the
  // parent's destructors or report results a second time.
  if (pid == 0) {
    // The group is given up before the user, because a process that has dropped root may no longer
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(body() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 2 stands for a child that did not exit normally, such as one ended by a signal, and stays
  // distinct from true (0), false (1) and rights not dropped (3).
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

TEST(ProcessRun, ReadOnlyDatabaseFolderIsAPermissionErrorBeforeAnything) {
  Library lib;
  lib.write_catalogue({{1, "/x.wav"}});
  lib.open();
  ::chmod(lib.catalogue().parent_path().c_str(), 0555);
  RemoveRequest req;
  req.clone = true;
  req.clone_tag = "thinned";
  req.records = {1};
  const std::string folder = lib.catalogue().parent_path().string();
  // A failed expectation inside the child would be lost to the parent's test run, so the body
  // boils its check down to one bool.
  int status = as_nobody([&] {
    const std::string text = run_error([&] { process_records(lib.app, *lib.state, req); });
    // The match ends after the folder and colon, leaving the system's own wording of the reason
    // open.
    return text.rfind("PERMISSION_ERROR: Failed to create database clone: Cannot write to target directory " + folder + ": ", 0) == 0;
  });
  ::chmod(lib.catalogue().parent_path().c_str(), 0755);
  // Checked after the folder's mode is put back, so a skipped test does not leave it read-only.
  if (status == 3) GTEST_SKIP() << "cannot drop rights here";
  EXPECT_EQ(status, 0);
  EXPECT_EQ(lib.ids(lib.catalogue()), (std::vector<std::uint64_t>{1}));
}

TEST(ProcessRun, FilesThatCannotBeDeletedAreNamedAndTheOthersGo) {
  Library lib;
  const fs::path s = lib.sounds();
  const fs::path locked = s / "Locked";
  // Deleting a file takes write permission on its folder, not on the file. c.wav will belong to
  // the unprivileged user, yet it cannot be deleted while its folder belongs to root with mode
  // 0755.
  fs::create_directories(locked);
  for (const auto& p : {s / "a.wav", s / "b.wav", locked / "c.wav"}) write_bytes(p, test::wav16(48000, {test::tone(480)}));
  lib.write_catalogue({{1, (s / "a.wav").string()}, {2, (locked / "c.wav").string()}, {3, (s / "b.wav").string()}});
  // The library is the unprivileged user's, except the locked folder.
  for (const auto& e : fs::recursive_directory_iterator(lib.root())) ::chown(e.path().c_str(), 65534, 65534);
  ::chown(lib.root().c_str(), 65534, 65534);
  // The catalogue's tree changes owner too: SQLite has to write the database and create its
  // journal beside it. The loop covers what lies inside, and the top folder follows separately.
  for (const auto& e : fs::recursive_directory_iterator(lib.catalogue().parent_path().parent_path()))
    ::chown(e.path().c_str(), 65534, 65534);
  ::chown(lib.catalogue().parent_path().parent_path().c_str(), 65534, 65534);
  ::chown(locked.c_str(), 0, 0);
  ::chmod(locked.c_str(), 0755);
  RemoveRequest req;
  req.records = {1, 2, 3};
  // The file that cannot be deleted stands in the middle, so the deletion of b.wav shows that the
  // run goes on after a failure.
  req.files = {(s / "a.wav").string(), (locked / "c.wav").string(), (s / "b.wav").string()};
  req.delete_files = FileDisposal::remove();
  int status = as_nobody([&] {
    // Opened inside the child, so the database is used under the reduced rights from the start.
    lib.open();
    const auto r = process_records(lib.app, *lib.state, req);
    // Comparing with a list of exactly one entry also shows that the other two files reported no
    // trouble.
    return r.disposal_failed ==
           std::vector<std::string>{"PERMISSION_ERROR: " + (locked / "c.wav").string() +
                                    ": couldn't be deleted (Permission denied (os error 13))"};
  });
  if (status == 3) GTEST_SKIP() << "cannot drop rights here";
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(s / "a.wav"));
  EXPECT_FALSE(fs::exists(s / "b.wav"));
  EXPECT_TRUE(fs::exists(locked / "c.wav"));
  // Record 2 is gone as well, although its file remains: a failed file deletion does not bring the
  // record back.
  EXPECT_TRUE(lib.ids(lib.catalogue()).empty());
}

// The form the page holds for a path that is not UTF-8, spelled out here:
// the readable text, a NUL, then every byte in lower-case hex.
std::string page_form(const fs::path& p) {
  std::string out;
  // The unsigned type matters: as a signed char, byte E9 would be negative, pass the < 0x80 test
  // and be copied as it is. Here it becomes the UTF-8 form of the replacement character, so
  // "Caf\xE9" reads as "Caf" plus that character, then NUL and 436166e9.
  for (unsigned char c : p.native()) out += c < 0x80 ? std::string(1, static_cast<char>(c)) : "\xEF\xBF\xBD";
  // Added as a single char, because appending "\0" as a string literal would add nothing.
  out.push_back('\0');
  for (unsigned char c : p.native()) out += fmt::format("{:02x}", c);
  return out;
}

// A folder search below a folder named in Latin-1: the page sends the files'
// paths in the form that keeps their bytes, and every step reaches the very
// files it names, writing its new files beside them.
TEST(ProcessRun, FilesBelowAFolderNamedInLatin1AreConvertedAndDisposedOf) {
  Library lib;
  // A lone E9 byte is not valid UTF-8, so this folder name cannot travel in JSON as it stands.
  const fs::path s = lib.sounds() / "Caf\xE9";
  const fs::path archive = lib.root() / "Archiv\xE9";
  fs::create_directories(s);
  const auto stereo = test::wav16(48000, {test::tone(48000), test::tone(48000)});
  const auto padded = test::wav16(48000, {test::join(test::join(test::quiet(48000), test::tone(48000)), test::quiet(48000))});
  write_bytes(s / "gone.wav", test::wav16(48000, {test::tone(4800)}));
  write_bytes(s / "dm \xE9.wav", stereo);
  write_bytes(s / "pad.wav", padded);
  {
    // Makes the FLAC from the padded WAV, so both hold the same three seconds and trimming is
    // tried on two formats.
    audio::AudioFile wav = audio::open_audio_file(s / "pad.wav").decode();
    audio::codec_for_path(s / "pad.flac")->encode_to_file(&*wav.buffer, (s / "pad.flac").native());
  }
  const auto padded_flac = read_bytes(s / "pad.flac");
  write_bytes(s / "hi.wav", test::wav16(96000, {test::tone(96000)}));

  // A disposal is either a bare word such as "Trash" or an object holding the archive folder. The
  // empty list is written as json::array() because empty braces would not make an array. The
  // dual-mono originals are left out, so they fall to the default.
  nlohmann::json payload = {{"clone", false}, {"cloneTag", ""}, {"records", nlohmann::json::array()},
                            {"delete", "Trash"}, {"files", {page_form(s / "gone.wav")}},
                            {"dualMono", {{{"id", 1}, {"path", page_form(s / "dm \xE9.wav")}}}},
                            {"stripDualMono", true}, {"filesOnly", true},
                            {"trims", {{{"id", 2}, {"path", page_form(s / "pad.wav")}},
                                       {{"id", 3}, {"path", page_form(s / "pad.flac")}}}},
                            {"trimPad", 0.1}, {"trimOriginals", {{"Archive", page_form(archive)}}},
                            {"downsamples", {{{"id", 4}, {"path", page_form(s / "hi.wav")}, {"rate", 48000}}}},
                            {"downsampleOriginals", "Delete"}};
  // The trip through dump and parse copies what the page sends. It also proves the page form
  // valid, since dump throws on text that is not UTF-8.
  const RemoveRequest req = read_remove_request(core::CommandArgs("remove_records", nlohmann::json::parse(payload.dump())));
  const RemoveResult r = process_records(lib.app, *lib.state, req);
  EXPECT_TRUE(r.failed.empty()) << r.failed[0];
  EXPECT_TRUE(r.disposal_failed.empty()) << r.disposal_failed[0];
  EXPECT_EQ(r.converted, (std::vector<std::uint64_t>{1}));
  ASSERT_EQ(r.trimmed.size(), 2u);
  EXPECT_EQ(r.downsampled.size(), 1u);

  EXPECT_FALSE(fs::exists(s / "gone.wav"));
  EXPECT_TRUE(fs::exists(test::trash_files() / "gone.wav"));
  EXPECT_EQ(test::wav_format(s / "dm \xE9.wav"), (std::pair<std::uint16_t, std::uint32_t>{1, 48000}));
  EXPECT_EQ(read_bytes(test::trash_files() / "dm \xE9.wav"), stereo);
  EXPECT_LT(fs::file_size(s / "pad.wav"), padded.size());
  // Archived where it lay, under its own bytes.
  EXPECT_EQ(read_bytes(archive / s.relative_path() / "pad.wav"), padded);
  EXPECT_LT(fs::file_size(s / "pad.flac"), padded_flac.size());
  // relative_path drops the leading slash. Joining an absolute path with / would replace the
  // archive folder instead of extending it.
  EXPECT_EQ(read_bytes(archive / s.relative_path() / "pad.flac"), padded_flac);
  EXPECT_EQ(test::wav_format(s / "hi.wav"), (std::pair<std::uint16_t, std::uint32_t>{1, 48000}));
  std::vector<std::string> left;
  // native() keeps the raw bytes of the name, so the comparison below also catches a file written
  // under a converted name.
  for (const auto& e : fs::directory_iterator(s)) left.push_back(e.path().filename().native());
  // Directory order is unspecified, so the names are sorted before comparing. The exact list shows
  // that gone.wav has left and that no working files remain.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"dm \xE9.wav", "hi.wav", "pad.flac", "pad.wav"}));
}

}  // namespace
}  // namespace orvane::processing
