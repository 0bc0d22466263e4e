#include <string>
#include <vector>

#include "audio/metadata/metadata_parsers.h"

namespace orvane::audio {

namespace {

enum class Section { None, Bext, User, Aswg, Steinberg };

std::string remove_all(std::string_view line, std::string_view a, std::string_view b) {
  std::string out(line);
  for (std::string_view pat : {a, b}) {
    std::size_t pos;
    while ((pos = out.find(pat)) != std::string::npos) out.erase(pos, pat.size());
  }
  return out;
}

// Splits a "zTAKE=3 zNOTE=..." description into USER_ keys.
void parse_take_description(AudioMetadata& md) {
  auto desc = md.get("BEXT_BWF_DESCRIPTION");
  if (!desc || desc->size() < 5 || !desc->starts_with("zTAKE")) return;
  std::string_view rest = *desc;
  while (!rest.empty()) {
    std::size_t z = rest.find('z');
    std::string_view piece = rest.substr(0, z);
    rest = z == std::string_view::npos ? std::string_view() : rest.substr(z + 1);
    if (piece.empty()) continue;
    std::size_t eq = piece.find('=');
    std::string_view name = trim_unicode(piece.substr(0, eq));
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : trim_unicode(piece.substr(eq + 1));
    md.set("USER_" + std::string(name), value);
  }
}

}  // namespace

void parse_ixml(AudioMetadata& md, std::string_view doc) {
  Section section = Section::None;
  const char* section_name = "";
  std::optional<std::string> steinberg_name;
  while (!doc.empty()) {
    std::size_t nl = doc.find('\n');
    std::string_view raw = doc.substr(0, nl);
    doc = nl == std::string_view::npos ? std::string_view() : doc.substr(nl + 1);
    std::string_view line = trim_unicode(raw);
    if (line.empty() || line.front() == '#') continue;

    if (line == "<BEXT>") { section = Section::Bext; section_name = "BEXT"; continue; }
    if (line == "<USER>") { section = Section::User; section_name = "USER"; continue; }
    if (line == "<ASWG>") { section = Section::Aswg; section_name = "ASWG"; continue; }
    if (line == "<STEINBERG>") {
      section = Section::Steinberg;
      steinberg_name.reset();
      continue;
    }
    if (line == "</BEXT>" || line == "</USER>" || line == "</ASWG>" || line == "</STEINBERG>") {
      section = Section::None;
      continue;
    }

    switch (section) {
      case Section::None:
        break;
      case Section::Bext:
      case Section::User:
      case Section::Aswg: {
        // <NAME>value</NAME>: the pieces between '<' and '>' are "", name, value, ...
        std::vector<std::string_view> pieces;
        std::string_view rest = line;
        while (true) {
          std::size_t cut = rest.find_first_of("<>");
          pieces.push_back(rest.substr(0, cut));
          if (cut == std::string_view::npos || pieces.size() >= 3) break;
          rest = rest.substr(cut + 1);
        }
        if (pieces.size() < 3) break;
        std::string key = std::string(section_name) + "_" + std::string(trim_unicode(pieces[1]));
        md.set(key, trim_unicode(pieces[2]));
        break;
      }
      case Section::Steinberg:
        if (line.starts_with("<NAME>")) {
          steinberg_name = remove_all(line, "<NAME>", "</NAME>");
        } else if (line.starts_with("<VALUE>") && steinberg_name) {
          md.set("STEINBERG_" + *steinberg_name, remove_all(line, "<VALUE>", "</VALUE>"));
        }
        break;
    }
  }

  parse_take_description(md);

  // Stamp the embedder; a coding history the file already carries is kept.
  std::optional<std::string> history;
  if (auto it = md.fields.find("BEXT_BWF_CODING_HISTORY");
      it != md.fields.end() && !it->second.empty())
    history = it->second;
  md.set("USER_EMBEDDER", kEmbedderStamp);
  md.set("BEXT_BWF_CODING_HISTORY", kEmbedderStamp);
  if (history) md.fields["BEXT_BWF_CODING_HISTORY"] = *history;
}

}  // namespace orvane::audio
