/*
 * Writes metadata as iXML text, either as a new document or merged into one a file already has.
 * metadata_xml_body sorts the prefixed fields into four section strings and joins them;
 * metadata_xml_document wraps that body in a root element, and merged_metadata_xml cuts the old
 * sections out of the existing text and puts the body before the last end tag. The merge works on
 * plain text without an XML parser, so it finds only section tags spelt exactly as the writer
 * spells them.
 */
#include "audio/metadata/metadata_xml.h"

#include <fmt/format.h>

namespace orvane::audio {

namespace {

// Bytes from 0x80 up count as letters, so UTF-8 names pass without being decoded.
bool name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c >= 0x80;
}
bool name_char(unsigned char c) {
  return name_start(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == ':';
}

// Length of the reference starting with '&' at s[0] ("&amp;", "&#38;",
// "&#x26;"), or 0 when s does not start with one.
std::size_t reference_length(std::string_view s) {
  std::size_t semi = s.find(';');
  // With amp between the marks the semicolon is at 4 and the answer is 5. Below 2 there is nothing
  // between them, and the cap of 32 keeps a distant semicolon from being taken as the end.
  if (semi == std::string_view::npos || semi < 2 || semi > 32) return 0;
  std::string_view inner = s.substr(1, semi - 1);
  if (inner[0] == '#') {
    std::string_view digits = inner.substr(1);
    bool hex = !digits.empty() && (digits[0] == 'x');
    if (hex) digits.remove_prefix(1);
    if (digits.empty()) return 0;
    for (char c : digits) {
      bool ok = (c >= '0' && c <= '9') ||
                (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
      if (!ok) return 0;
    }
    return semi + 1;
  }
  for (std::string_view e : {"amp", "lt", "gt", "quot", "apos"})
    if (inner == e) return semi + 1;
  return 0;
}

}  // namespace

bool is_xml_name(std::string_view name) {
  if (name.empty() || !name_start(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name)
    if (!name_char(static_cast<unsigned char>(c))) return false;
  return true;
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '&': {
        std::size_t n = reference_length(text.substr(i));
        if (n) {
          out.append(text.substr(i, n));
          // One less than n, as the loop itself steps past the last character.
          i += n - 1;
        } else {
          out += "&amp;";
        }
        break;
      }
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') break;
        out += c;
    }
  }
  return out;
}

std::string metadata_xml_body(const AudioMetadata& metadata) {
  std::string bext = "<BEXT>\n", aswg = "<ASWG>\n", steinberg = "<STEINBERG>\n <ATTR_LIST>\n",
              user = "<USER>\n";
  auto element = [](std::string& to, std::string_view name, std::string_view value) {
    // A key such as USER_My Key cannot be an element name and is left out. Steinberg names are
    // written as text, so they need no such check.
    if (!is_xml_name(name)) return;
    to += fmt::format("  <{}>{}</{}>\n", name, xml_escape(value), name);
  };
  for (const auto& [key, value] : metadata.fields) {
    std::string_view k = key;
    // Makes the substr(5) calls below valid; a bare prefix leaves an empty name, which is not
    // written.
    if (k.size() < 5) continue;
    if (k.starts_with("BEXT_")) {
      element(bext, k.substr(5), value);
    } else if (k.size() >= 10 && k.starts_with("STEINBERG_")) {
      std::string_view name = k.substr(10);
      if (name.empty()) continue;
      steinberg += fmt::format(
          "  <ATTR>\n    <TYPE>string</TYPE>\n    <NAME>{}</NAME>\n    <VALUE>{}</VALUE>\n  "
          "</ATTR>\n",
          xml_escape(name), xml_escape(value));
    } else if (k.starts_with("USER_")) {
      element(user, k.substr(5), value);
    } else if (k.starts_with("ASWG_")) {
      element(aswg, k.substr(5), value);
    }
  }
  bext += "</BEXT>\n";
  aswg += "</ASWG>\n";
  steinberg += "  </ATTR_LIST>\n</STEINBERG>\n";
  user += "</USER>\n";
  return "  <IXML_VERSION>1.61</IXML_VERSION>\n" + bext + aswg + steinberg + user;
}

std::string metadata_xml_document(std::string_view codec_name, const AudioMetadata& metadata) {
  return fmt::format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<{}XML>\n{}</{}XML>\n",
                     codec_name, metadata_xml_body(metadata), codec_name);
}

std::string merged_metadata_xml(std::string_view existing, const AudioMetadata& md, const std::string& fresh) {
  std::string doc(existing);
  while (!doc.empty() && doc.back() == '\0') doc.pop_back();
  for (std::string_view section : {"BEXT", "ASWG", "STEINBERG", "USER"}) {
    const std::string open = fmt::format("<{}>", section), close = fmt::format("</{}>", section);
    // Repeated sections go too. A section without an end tag stays as it is, and the break keeps
    // the loop from finding it again forever.
    for (std::size_t at; (at = doc.find(open)) != std::string::npos;) {
      std::size_t end = doc.find(close, at);
      if (end == std::string::npos) break;
      end += close.size();
      std::size_t from = at;
      while (from > 0 && (doc[from - 1] == ' ' || doc[from - 1] == '\t')) --from;
      if (end < doc.size() && doc[end] == '\r') ++end;
      if (end < doc.size() && doc[end] == '\n') ++end;
      doc.erase(from, end - from);
    }
  }
  // The last end tag is taken as the root's. If it is also the first tag, nothing opens the
  // document and fresh is used.
  const std::size_t root_close = doc.rfind("</");
  const std::size_t first_tag = doc.find('<');
  if (root_close == std::string::npos || first_tag == root_close) return fresh;
  std::string body = metadata_xml_body(md);
  // The body's version line is dropped so that one already in the document is not doubled.
  if (body.starts_with("  <IXML_VERSION>")) body.erase(0, body.find('\n') + 1);
  std::size_t line = root_close;
  while (line > 0 && (doc[line - 1] == ' ' || doc[line - 1] == '\t')) --line;
  // The root's end tag may share its line with other content; the body then starts on a new line,
  // as the line-based reader needs.
  if (line > 0 && doc[line - 1] != '\n') body.insert(body.begin(), '\n');
  doc.insert(line, body);
  return doc;
}

}  // namespace orvane::audio
