/*
 * Pins down how search result records become the JSON text the front end gets. Most tests build
 * records with the shared record() fixture, run them through conversion and serialisation, and
 * compare the text byte for byte, so key order and number format count as much as values. Two
 * routes lead to that text: converting records to rows and serialising those, or writing directly
 * from the records. The first is checked against literal text and then serves as the yardstick for
 * the second.
 */
#include "database/result_records.h"

#include <gtest/gtest.h>

#include "database/result_fields.h"
#include "search_fixtures.h"

using namespace orvane;
using namespace orvane::database;
using records::Algorithm;
using orvane::test::record;

TEST(ResultRecords, TagsListWaveformsFirstThenKeepDownToBasic) {
  records::AlgorithmSet set{records::Algorithm::Basic, records::Algorithm::Keep, records::Algorithm::Waveforms, records::Algorithm::DualMono};
  // The set is filled in another order than the one expected, so the result has to come from the
  // sorting.
  auto tags = sorted_tags(set);
  std::vector<std::string_view> names;
  for (auto t : tags) names.push_back(records::algorithm_name(t));
  EXPECT_EQ(names, (std::vector<std::string_view>{"Waveforms", "Keep", "DualMono", "Basic"}));
}

// Lists drop parts that don't parse before counting: trim needs two numbers, pads a missing third
// with 0 and ignores a fourth, so "x,1,2" gives [1,2,0]. A peak must be finite. Downsample needs
// two non-negative numbers. Matches keep just the complete id:number pairs, and a repeated id
// takes its last value. A key with nothing usable is left out, not written as null or empty.
TEST(ResultRecords, SyntheticColumnsAreReadOrLeftOut) {
  struct Case {
    const char* column;
    const char* text;
    const char* json_tail;  // what follows "description":"" in the JSON
  } cases[] = {
      {records::kTrimColumn, "0.50,1.25", ",\"trim\":[0.5,1.25,0]}"},
      {records::kTrimColumn, "0.5", "}"},
      {records::kTrimColumn, "x,1,2", ",\"trim\":[1,2,0]}"},
      {records::kTrimColumn, "1,2,3,4", ",\"trim\":[1,2,3]}"},
      {records::kPeakColumn, "-72.5", ",\"peak_db\":-72.5}"},
      {records::kPeakColumn, "-inf", "}"},
      {records::kPeakColumn, "NaN", "}"},
      {records::kPeakColumn, "loud", "}"},
      {records::kDownsampleColumn, "96000,48000", ",\"downsample\":[96000,48000]}"},
      {records::kDownsampleColumn, "96000", "}"},
      {records::kDownsampleColumn, "-96000,48000", "}"},
      {records::kDownsampleColumn, "96000,-1", "}"},
      {records::kDownsampleColumn, "+48000,20", ",\"downsample\":[48000,20]}"},
      {records::kSimilarityColumn, "12:97.5,13:abc,:5,14", ",\"matches\":{\"12\":97.5}}"},
      {records::kSimilarityColumn, "12:1,12:2", ",\"matches\":{\"12\":2}}"},
      {records::kSimilarityColumn, "", "}"},
      {records::kValueColumn, "a\"b", ",\"value\":\"a\\\"b\"}"},
      {"Other", "x", "}"},
  };
  for (const auto& c : cases) {
    auto r = record("/Sounds/Dogs/bark.wav", {{c.column, c.text}}, {});
    std::string json;
    append_result_record_json(json, to_result_record(r));
    // The fixture leaves these fields at zero or empty, and they are still written; only the tail
    // varies between cases.
    const std::string head =
        "{\"id\":0,\"path\":\"/Sounds/Dogs\",\"filename\":\"bark.wav\",\"algorithm\":[],\"channels\":0,"
        "\"bitdepth\":0,\"samplerate\":0,\"duration\":\"\",\"description\":\"\"";
    EXPECT_EQ(json, head + c.json_tail) << c.column << " " << c.text;
  }
}

TEST(ResultRecords, PathsAndJsonDocument) {
  // A bare root has neither folder nor file name, so both get placeholder texts, while a file
  // directly under the root keeps "/" as its path.
  auto root = record("/", {}, {});
  auto rr = to_result_record(root);
  EXPECT_EQ(rr.path, "Invalid Path");
  EXPECT_EQ(rr.filename, "Invalid Filename");
  EXPECT_EQ(to_result_record(record("/bark.wav")).path, "/");

  auto r = record("/S/a.wav", {}, {records::Algorithm::Basic, records::Algorithm::Keep});
  r.id = 7;
  r.why = "Original filename";
  r.channels = 2;
  r.bitdepth = 24;
  r.samplerate = 48000;
  r.duration = "0:01.000";
  r.description = "line\nbreak";
  // The second group is empty and must still appear as [], so that group positions survive.
  records::RecordGroups groups{{r}, {}};
  auto doc = serialize_result_groups(convert_records_to_frontend(groups, core::AppHandle()));
  EXPECT_EQ(doc,
            "[[{\"id\":7,\"path\":\"/S\",\"filename\":\"a.wav\",\"algorithm\":[\"Keep\",\"Basic\"],\"channels\":2,"
            "\"bitdepth\":24,\"samplerate\":48000,\"duration\":\"0:01.000\",\"description\":\"line\\nbreak\","
            "\"why\":\"Original filename\"}],[]]");
  EXPECT_NO_THROW(auto parsed = nlohmann::json::parse(doc));
  EXPECT_EQ(serialize_result_groups({}), "[]");
}

TEST(ResultRecords, JsonTextsStayValidUtf8) {
  std::string out;
  append_json_string(out, std::string("a\xff") + "é\x01");
  EXPECT_EQ(out, "\"a\xEF\xBF\xBD" "é\\u0001\"");
  out.clear();
  // JSON has no infinity, and writing one would make the whole document unparseable.
  append_json_number(out, 1.0 / 0.0);
  EXPECT_EQ(out, "null");
}

// The search writes its reply straight from the records; it must read exactly
// as the converted rows serialised one by one.
TEST(ResultRecords, DirectJsonEqualsConvertedRows) {
  std::vector<records::FileRecord> rows;
  rows.push_back(record("/Sounds/Dogs/bark.wav", {{records::kTrimColumn, "0.50,1.25"}, {records::kPeakColumn, "-3.25"}},
                        {records::Algorithm::Basic, records::Algorithm::Waveforms, records::Algorithm::Keep}));
  rows.push_back(record("/", {{records::kSimilarityColumn, "12:97.5,13:1e-7"}, {records::kDownsampleColumn, "96000,48000"}}, {}));
  rows.push_back(record("bare name.wav", {{records::kValueColumn, "tab\there \"q\" \\ \x01"}, {"Other", "x"}},
                        {records::Algorithm::InvalidPath}));
  rows.push_back(record(std::string("/S/\xff\xfe.wav"), {}, {records::Algorithm::SimilarFilename}));
  rows.push_back(record("/Vol/a//b/c.wav/", {}, {records::Algorithm::Tags, records::Algorithm::Keep}));
  // The largest 64-bit value; passing it through a double would change its last digits.
  rows[0].id = 18446744073709551615ull;
  rows[0].why = "Rule 1: Largest SampleRate (96000)";
  rows[0].channels = 4294967295u;
  rows[0].duration = "0:01.000";
  // Ends in a lone lead byte, a UTF-8 sequence cut short at the end of the text.
  rows[0].description = std::string("caf\xc3\xa9 \xe2\x80\x9cquoted\xe2\x80\x9d \xc3");
  rows[1].samplerate = 48000;
  rows[2].why = "";
  records::RecordGroups groups{{rows[0], rows[1]}, {}, {rows[2]}, {rows[3], rows[4]}};
  // This proves only that the two routes agree, so a change to the format must also be checked
  // against the literal texts above.
  EXPECT_EQ(result_groups_json(groups, core::AppHandle()), serialize_result_groups(convert_records_to_frontend(groups, core::AppHandle())));
  EXPECT_EQ(result_groups_json({}, core::AppHandle()), "[]");

  // Many groups, in chunks of every size the parallel writer may take.
  records::RecordGroups many;
  for (std::uint64_t i = 0; i < 5000; ++i) {
    auto r = record("/S/" + std::to_string(i) + ".wav", {}, {records::Algorithm::Keep});
    r.id = i;
    // Every third group has two rows, which makes 5000 groups and 6667 rows.
    many.push_back(i % 3 ? records::RecordGroup{r} : records::RecordGroup{r, r});
  }
  const std::string doc = serialize_result_groups(convert_records_to_frontend(many, core::AppHandle()));
  // Size 1 puts a join at every possible place, 700 leaves an uneven last chunk, and 100000 takes
  // everything at once. A comma lost or doubled at a join would show here.
  for (std::size_t chunk : {1, 2, 700, 100000}) EXPECT_EQ(result_groups_json(many, core::AppHandle(), chunk), doc) << chunk;
  EXPECT_EQ(nlohmann::json::parse(doc).size(), 5000u);
}

// Texts of hundreds of kilobytes go into the answer straight from the records;
// they read back as they were, escapes and all, wherever they sit in a row.
TEST(ResultRecords, LongTextsReadBackInFull) {
  const std::size_t n = std::size_t{300} << 10;
  const std::string plain(n, 'a');
  std::string escaped;  // quotes, backslashes, control characters and é
  // Three rounds add 7 + 6 + 6 = 19 bytes, so the escapes fall at shifting offsets. Whole pieces
  // are added, so no é is cut in half at the end.
  for (std::size_t i = 0; escaped.size() < n; ++i) escaped += (i % 3 == 0) ? "q\"b\\\n\x01 " : "caf\xc3\xa9 ";
  std::string stray = plain + "\xff" + plain;  // one byte that is not UTF-8
  const std::string stray_read = plain + "\xEF\xBF\xBD" + plain;

  auto a = record("/Long/" + plain + ".wav", {{records::kValueColumn, escaped}}, {records::Algorithm::Keep});
  a.id = 1;
  a.description = escaped;
  a.why = plain;
  // The escaped text holds no slash, so it stays a single folder name.
  auto b = record("/" + escaped + "/b.wav", {}, {records::Algorithm::Basic});
  b.id = 2;
  b.description = stray;
  b.duration = plain;
  records::RecordGroups groups{{a, b}, {record("/S/short.wav")}};
  for (std::size_t chunk : {1, 2, 100}) {
    const auto doc = nlohmann::json::parse(result_groups_json(groups, core::AppHandle(), chunk));
    // The sizes are asserted because indexing a const document past its end is undefined.
    ASSERT_EQ(doc.size(), 2u);
    ASSERT_EQ(doc[0].size(), 2u);
    EXPECT_EQ(doc[0][0]["path"], "/Long");
    EXPECT_EQ(doc[0][0]["filename"], plain + ".wav");
    EXPECT_EQ(doc[0][0]["description"], escaped);
    EXPECT_EQ(doc[0][0]["why"], plain);
    EXPECT_EQ(doc[0][0]["value"], escaped);
    EXPECT_EQ(doc[0][1]["path"], "/" + escaped);
    EXPECT_EQ(doc[0][1]["filename"], "b.wav");
    EXPECT_EQ(doc[0][1]["description"], stray_read);
    EXPECT_EQ(doc[0][1]["duration"], plain);
    EXPECT_EQ(doc[1][0]["filename"], "short.wav");
  }
  std::string text;
  append_json_string(text, escaped);
  // The predicted size must match the written text exactly, including both quotes and the extra
  // bytes of each escape.
  EXPECT_EQ(json_string_size(escaped), text.size());
}
