#include "catalog/model_catalog.h"

#include <cstdint>
#include <utility>

#include "atomic_file.h"
#include "catalog/catalog_text.h"
#include "catalog/catalog_writer.h"
#include "catalog/model_names.h"
#include "catalog/models_cache.h"
#include "codex_home.h"
#include "utf8.h"

namespace corvane {
namespace {

// Members that Codex 0.144 and older require of every entry (they refuse a catalog with an entry
// without one) and that later versions' caches leave out.
constexpr const char* kAlwaysWritten[] = {"base_instructions", "supports_parallel_tool_calls",
                                          "supports_reasoning_summaries"};

// Text models of the gateway's list, else the text-model slugs of `models`, in given order.
std::vector<std::string> candidate_ids(const SortedJson::array_t& models,
                                       const std::vector<std::string>& available_models) {
  std::vector<std::string> ids;
  for (const auto& id : available_models) {
    // Ids come from the command line; the catalog and the report hold valid UTF-8 only.
    std::string text = lossy_utf8(id);
    if (is_text_model(text)) ids.push_back(std::move(text));
  }
  if (!ids.empty()) return ids;
  for (const auto& entry : models) {
    if (!entry.is_object()) continue;
    const auto slug = entry.find("slug");
    if (slug != entry.end() && slug->is_string() &&
        is_text_model(slug->get_ref<const std::string&>()))
      ids.push_back(slug->get<std::string>());
  }
  return ids;
}

// The members every entry gets, whatever its template holds.
SortedJson::object_t set_members(const std::string& id, std::uint64_t priority,
                                 const std::vector<std::string>& ids) {
  return {
      {"slug", id},
      {"display_name", friendly_model_name(id) + std::string(route_label(id, ids))},
      {"description", kCatalogDescription},
      {"visibility", "list"},
      {"priority", priority},
      {"upgrade", nullptr},
  };
}

// The compaction hash Codex 0.177 ships for `id` (or the model of a "-0.3x" id), if known.
std::optional<std::string_view> known_compaction_hash(std::string_view id) {
  constexpr std::string_view kPoolSuffix = "-0.3x";
  if (id.ends_with(kPoolSuffix)) id.remove_suffix(kPoolSuffix.size());
  for (const auto& known : kKnownCompactionHashes) {
    if (known.slug == id) return known.hash;
  }
  for (const auto slug : kModelsWithCodexCompactionHash) {
    if (slug == id) return kCodexCompactionHash;
  }
  return std::nullopt;
}

bool has_member(const SortedJson& entry, const std::string& name) {
  return entry.is_object() && entry.contains(name);
}

// A member's value from the first of `sources` that has it.
const SortedJson* first_with(std::initializer_list<const SortedJson*> sources,
                             const std::string& name) {
  for (const SortedJson* source : sources) {
    if (source != nullptr && has_member(*source, name)) return &source->at(name);
  }
  return nullptr;
}

const SortedJson::array_t kNoModels;

}  // namespace

Result<ModelCatalog> build_model_catalog(const SortedJson& cache,
                                         const std::vector<std::string>& available_models,
                                         const CodexCliModels* cli) {
  const auto models = cache.find("models");  // end() for a document that is no object
  if (models == cache.end() || !models->is_array()) return fail(std::string(kNoModelsArray));
  const SortedJson::array_t* cached = &models->get_ref<const SortedJson::array_t&>();
  const SortedJson::array_t* bundled =
      cli != nullptr && cli->models.is_array() && !cli->models.empty()
          ? &cli->models.get_ref<const SortedJson::array_t&>()
          : nullptr;
  // A cache written by another Codex version may hold values this one cannot read.
  if (bundled != nullptr) {
    const auto written_by = cache.find("client_version");
    if (written_by == cache.end() || !written_by->is_string() ||
        written_by->get_ref<const std::string&>() != cli->version)
      cached = &kNoModels;
  }

  std::vector<std::string> ids = candidate_ids(*cached, available_models);
  if (ids.empty() && bundled != nullptr) ids = candidate_ids(*bundled, available_models);
  ids = ordered_model_ids(ids);
  if (ids.empty()) return fail(std::string(kNoTextModels));
  // Only objects describe models: entries of other types are never copied into the catalog.
  const SortedJson* default_template =
      bundled != nullptr ? default_model_template(*bundled) : default_model_template(*cached);
  if (default_template == nullptr) return fail(std::string(kEmptyCache));
  const SortedJson fallback = fallback_model_template();
  // Members the user's Codex reads in every entry, then those older versions require.
  std::vector<std::string> required;
  if (bundled != nullptr) {
    for (const auto& [name, value] : default_template->items())
      required.push_back(name);
  }
  for (const char* name : kAlwaysWritten)
    required.emplace_back(name);

  CatalogWriter writer;
  for (std::size_t index = 0; index < ids.size(); ++index) {
    const std::string& id = ids[index];
    const SortedJson* from_cache = own_model_entry(*cached, id);
    const SortedJson* from_cli = bundled != nullptr ? own_model_entry(*bundled, id) : nullptr;
    const SortedJson* own = from_cache != nullptr ? from_cache : from_cli;
    const SortedJson& model_template = own != nullptr ? *own : *default_template;
    SortedJson::object_t members = set_members(id, index, ids);

    if (own == nullptr && has_member(model_template, "comp_hash")) {
      const auto known = bundled == nullptr ? known_compaction_hash(id) : std::nullopt;
      members["comp_hash"] =
          known ? SortedJson(*known) : SortedJson(SortedJson::value_t::discarded);
    }
    for (const std::string& name : required) {
      if (members.contains(name) || has_member(model_template, name)) continue;
      if (name == "comp_hash") continue;  // never another model's
      if (const SortedJson* value = first_with({from_cli, default_template, &fallback}, name))
        members[name] = *value;
    }
    writer.add_entry(model_template, members);
  }
  std::string bytes = writer.finish();
  return ModelCatalog{std::move(ids), std::move(bytes)};
}

Result<ModelCatalogReport> generate_model_catalog(
    const std::filesystem::path& cache, const std::filesystem::path& output,
    const std::vector<std::string>& model_ids,
    const std::optional<std::filesystem::path>& codex_cli) {
  CORVANE_TRY_LET(document, load_models_cache(cache));
  std::optional<CodexCliModels> cli;
  if (codex_cli) cli = read_codex_cli_models(*codex_cli);
  CORVANE_TRY_LET(catalog, build_model_catalog(*document, model_ids, cli ? &*cli : nullptr));
  CORVANE_TRY(atomic_write(output, catalog->bytes));
  ModelCatalogReport report;
  report.output_path = display_path(output);
  report.default_model = catalog->model_ids.front();
  report.model_ids = std::move(catalog->model_ids);
  if (cli) report.codex_cli_version = cli->version;
  return report;
}

}  // namespace corvane
