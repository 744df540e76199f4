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

// Text models of the gateway's list, else the text-model slugs of the cache, in given order.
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

}  // namespace

Result<ModelCatalog> build_model_catalog(const SortedJson& cache,
                                         const std::vector<std::string>& available_models) {
  const auto models = cache.find("models");  // end() for a document that is no object
  if (models == cache.end() || !models->is_array()) return fail(std::string(kNoModelsArray));
  const auto& entries = models->get_ref<const SortedJson::array_t&>();

  std::vector<std::string> ids = ordered_model_ids(candidate_ids(entries, available_models));
  if (ids.empty()) return fail(std::string(kNoTextModels));
  // Only objects describe models: entries of other types are never copied into the catalog.
  const SortedJson* default_template = default_model_template(entries);
  if (default_template == nullptr) return fail(std::string(kEmptyCache));

  CatalogWriter writer;
  for (std::size_t index = 0; index < ids.size(); ++index) {
    const SortedJson& model_template = model_template_for(entries, ids[index], *default_template);
    writer.add_entry(model_template, set_members(ids[index], index, ids));
  }
  std::string bytes = writer.finish();
  return ModelCatalog{std::move(ids), std::move(bytes)};
}

Result<ModelCatalogReport> generate_model_catalog(const std::filesystem::path& cache,
                                                  const std::filesystem::path& output,
                                                  const std::vector<std::string>& model_ids) {
  CORVANE_TRY_LET(document, load_models_cache(cache));
  CORVANE_TRY_LET(catalog, build_model_catalog(*document, model_ids));
  CORVANE_TRY(atomic_write(output, catalog->bytes));
  ModelCatalogReport report;
  report.output_path = display_path(output);
  report.default_model = catalog->model_ids.front();
  report.model_ids = std::move(catalog->model_ids);
  return report;
}

}  // namespace corvane
