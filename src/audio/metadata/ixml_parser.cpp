#include <optional>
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

// An empty element says nothing: it never replaces a value the file gave
// elsewhere (the bext chunk's description, say), only stands in for none.
void set_unless_empty(AudioMetadata& md, const std::string& key, std::string_view value) {
  if (trim_unicode(value).empty()) {
    if (auto had = md.get(key); had && !had->empty()) return;
  }
  md.set(key, value);
}

struct Element {
  std::string_view name;
  std::string value;
};

// When `line` opens an element whose end tag is not on it but on a later
// line of `rest`, that element whole, with `rest` moved past the line of the
// end tag; otherwise nothing and `rest` unchanged.
std::optional<Element> multi_line_element(std::string_view line, std::string_view raw,
                                          std::string_view& rest) {
  if (line.size() < 3 || line[0] != '<' || line[1] == '/') return std::nullopt;
  const std::size_t gt = line.find('>');
  if (gt == std::string_view::npos || gt < 2 || line[gt - 1] == '/') return std::nullopt;
  const std::string_view name = line.substr(1, gt - 1);
  if (name.find_first_of("<> \t") != std::string_view::npos) return std::nullopt;
  const std::string close = "</" + std::string(name) + ">";
  if (line.find(close) != std::string_view::npos) return std::nullopt;
  const std::size_t end = rest.find(close);
  // Text only: an element holding other elements is not a value.
  if (end == std::string_view::npos || rest.substr(0, end).find('<') != std::string_view::npos)
    return std::nullopt;
  Element e{name, std::string(raw.substr(raw.find('>') + 1))};
  e.value += '\n';
  e.value += rest.substr(0, end);
  const std::size_t nl = rest.find('\n', end);
  rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  return e;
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
        // A value over several lines: <NAME> opens it and the first </NAME>
        // after it ends it, the line breaks between kept.
        if (auto whole = multi_line_element(line, raw, doc)) {
          set_unless_empty(md, std::string(section_name) + "_" + std::string(whole->name), whole->value);
          break;
        }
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
        set_unless_empty(md, key, pieces[2]);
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
