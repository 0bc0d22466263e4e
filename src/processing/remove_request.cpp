/*
 * Translates between the command's JSON and the types of a processing run. On the way in,
 * arguments are fetched by name and handed to small converters, which throw an ArgTypeError at the
 * first value of the wrong shape, so a request is either read whole or refused before the run
 * starts. On the way out, the result is written key by key in a fixed order. Whether the values
 * make sense together is left to process_records.
 */
#include "processing/remove_request.h"

#include <fmt/format.h>

#include <cmath>

#include "core/path_form.h"

namespace orvane::processing {

using nlohmann::json;

namespace {

// The reference points into the given object and is valid only as long as that object is. A key
// whose value is null counts as present, and it is left to the converter to accept or refuse it.
const json& field(const json& object, const char* key) {
  if (!object.is_object()) throw core::ArgTypeError(core::invalid_type(object, "a map"));
  auto it = object.find(key);
  if (it == object.end()) throw core::ArgTypeError(std::string("missing field `") + key + "`");
  return *it;
}

// Keeps the order of the array. One bad item refuses the whole list, so a run never starts with
// part of what was asked. An empty array gives an empty list.
template <class T>
std::vector<T> list_of(const json& v, T (*one)(const json&)) {
  if (!v.is_array()) throw core::ArgTypeError(core::invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& item : v) out.push_back(one(item));
  return out;
}

// These wrappers give the list readers the plain one-argument form that the argument reader takes.
// The first also serves the trims, whose items have the same id and path.
std::vector<audio::DualMono> dual_mono_list(const json& v) { return list_of(v, dual_mono_from_json); }
std::vector<audio::DownsampleJob> downsample_list(const json& v) { return list_of(v, downsample_job_from_json); }

}  // namespace

// The id is read before the path, so an item that lacks both is reported for its id.
audio::DualMono dual_mono_from_json(const json& value) {
  audio::DualMono d;
  d.id = core::json_to_u64(field(value, "id"));
  d.path = core::path_form::to_path(core::json_to_text(field(value, "path")));
  return d;
}

audio::DownsampleJob downsample_job_from_json(const json& value) {
  audio::DownsampleJob d;
  d.id = core::json_to_u64(field(value, "id"));
  d.path = core::path_form::to_path(core::json_to_text(field(value, "path")));
  d.rate = core::json_to_u32(field(value, "rate"));
  return d;
}

// Takes a bare name such as "Trash", or an object with one key such as {"Archive":
// "/Volumes/Old"}. {"Trash": null} means the same as "Trash". Whether an archive folder is a full
// path isn't checked here but at the start of the run.
FileDisposal disposal_arg_from_json(const json& value) {
  constexpr const char* kExpected = "variant identifier Keep, Trash, Delete or Archive";
  // Covers the choices that carry no data. Archive gives no value here because it needs a folder,
  // so both callers deal with it themselves.
  auto unit = [&](const std::string& name) -> std::optional<FileDisposal> {
    if (name == "Keep") return FileDisposal::keep();
    if (name == "Trash") return FileDisposal::trash();
    if (name == "Delete") return FileDisposal::remove();
    return std::nullopt;
  };
  if (value.is_string()) {
    const auto name = value.get<std::string>();
    if (auto d = unit(name)) return *d;
    // Archive as a bare name ends up here as well, and the added hint tells the caller that the
    // name is right but the folder is absent.
    throw core::ArgTypeError(fmt::format("unknown variant `{}`, expected one of `Keep`, `Trash`, `Delete`, `Archive`"
                                   "{}",
                                   name, name == "Archive" ? " (Archive needs its folder)" : ""));
  }
  if (value.is_object()) {
    // An empty object names no choice and one with two keys names more than one, so both are
    // refused.
    if (value.size() != 1) throw core::ArgTypeError(core::invalid_value(value, "map with a single key"));
    const auto only = value.begin();
    const std::string name = only.key();
    const json& inner = only.value();
    if (name == "Archive") {
      if (!inner.is_string()) throw core::ArgTypeError(core::invalid_type(inner, "a string"));
      return FileDisposal::archive(core::path_form::to_path(inner.get<std::string>()));
    }
    if (auto d = unit(name)) {
      if (!inner.is_null()) throw core::ArgTypeError(core::invalid_type(inner, "unit variant"));
      return *d;
    }
    throw core::ArgTypeError(fmt::format("unknown variant `{}`, expected one of `Keep`, `Trash`, `Delete`, `Archive`", name));
  }
  throw core::ArgTypeError(core::invalid_type(value, kExpected));
}

// The quoted names are the contract with the caller and must match what it sends. Optional
// arguments stay unset when absent, and process_records picks the defaults, such as Trash for
// originals and -60 for trimDb.
RemoveRequest read_remove_request(const core::CommandArgs& args) {
  RemoveRequest r;
  r.clone = args.boolean("clone");
  r.clone_tag = args.text("cloneTag");
  r.records = args.id_list("records");
  r.delete_files = args.typed<FileDisposal>("delete", disposal_arg_from_json);
  r.files = args.path_list("files");
  r.dual_mono = args.typed<std::vector<audio::DualMono>>("dualMono", dual_mono_list);
  r.strip_dual_mono = args.boolean("stripDualMono");
  r.files_only = args.boolean("filesOnly");
  r.trims = args.opt_typed<std::vector<audio::DualMono>>("trims", dual_mono_list);
  r.trim_db = args.opt_number("trimDb");
  r.trim_pad = args.opt_number("trimPad");
  r.trim_gaps = args.opt_bool("trimGaps");
  r.dual_mono_originals = args.opt_typed<FileDisposal>("dualMonoOriginals", disposal_arg_from_json);
  r.trim_originals = args.opt_typed<FileDisposal>("trimOriginals", disposal_arg_from_json);
  r.downsamples = args.opt_typed<std::vector<audio::DownsampleJob>>("downsamples", downsample_list);
  r.downsample_originals = args.opt_typed<FileDisposal>("downsampleOriginals", disposal_arg_from_json);
  return r;
}

// An ordered JSON object keeps the keys in the order they are added here, where the ordinary one
// would sort them by name.
nlohmann::ordered_json to_json(const RemoveResult& result) {
  nlohmann::ordered_json out;
  out["db"] = result.db;
  out["converted"] = result.converted;
  out["failed"] = result.failed;
  auto trimmed = nlohmann::ordered_json::array();
  for (const auto& t : result.trimmed) {
    nlohmann::ordered_json o;
    o["id"] = t.id;
    // JSON has no form for infinity or NaN, so a length that isn't finite is sent as null and the
    // entry still carries its id.
    o["seconds"] = std::isfinite(t.seconds) ? nlohmann::ordered_json(t.seconds) : nlohmann::ordered_json(nullptr);
    trimmed.push_back(std::move(o));
  }
  out["trimmed"] = std::move(trimmed);
  out["untrimmed"] = result.untrimmed;
  auto downsampled = nlohmann::ordered_json::array();
  for (const auto& d : result.downsampled) {
    nlohmann::ordered_json o;
    o["id"] = d.id;
    o["rate"] = d.rate;
    downsampled.push_back(std::move(o));
  }
  out["downsampled"] = std::move(downsampled);
  out["disposal_failed"] = result.disposal_failed;
  return out;
}

}  // namespace orvane::processing
