#include "catalog/model_template.h"

#include "catalog/catalog_text.h"

namespace corvane {
namespace {

// With duplicate slugs the first entry wins. The pointer leads into `models`, so it holds only
// while that array lives unchanged.
const SortedJson* entry_with_slug(const SortedJson::array_t& models, std::string_view slug) {
  for (const auto& entry : models) {
    if (!entry.is_object()) continue;
    const auto found = entry.find("slug");
    if (found != entry.end() && found->is_string() && found->get_ref<const std::string&>() == slug)
      return &entry;
  }
  return nullptr;
}

SortedJson reasoning_level(std::string_view effort, std::string_view description) {
  return {{"description", description}, {"effort", effort}};
}

}  // namespace

SortedJson fallback_model_template() {
  return {
      {"additional_speed_tiers", SortedJson::array()},
      {"apply_patch_tool_type", "freeform"},
      {"availability_nux", nullptr},
      {"base_instructions", kFallbackInstructions},
      {"comp_hash", kCodexCompactionHash},
      {"context_window", 272000},
      {"default_reasoning_level", "medium"},
      {"default_reasoning_summary", "none"},
      {"default_verbosity", "low"},
      {"description", kCatalogDescription},
      {"display_name", "GPT-5.6 Terra"},
      {"effective_context_window_percent", 95},
      {"experimental_supported_tools", SortedJson::array()},
      {"include_apps_usage_instructions", true},
      {"include_plugin_usage_instructions", true},
      {"include_skills_usage_instructions", false},
      {"input_modalities", {"text", "image"}},
      {"max_context_window", 272000},
      {"multi_agent_version", "v2"},
      {"priority", 0},
      {"service_tiers", SortedJson::array()},
      {"shell_type", "shell_command"},
      {"slug", kDefaultTemplateSlug},
      {"support_verbosity", true},
      {"supported_in_api", true},
      {"supported_reasoning_levels",
       {reasoning_level("low", "更快响应"), reasoning_level("medium", "速度与推理深度平衡"),
        reasoning_level("high", "更深入推理"), reasoning_level("xhigh", "复杂任务深度推理")}},
      {"supports_image_detail_original", true},
      {"supports_parallel_tool_calls", true},
      {"supports_reasoning_summaries", true},
      {"supports_search_tool", true},
      {"tool_mode", "code_mode_only"},
      {"truncation_policy", {{"limit", 10000}, {"mode", "tokens"}}},
      {"upgrade", nullptr},
      {"use_responses_lite", true},
      {"visibility", "list"},
      {"web_search_tool_type", "text_and_image"},
  };
}

const SortedJson* default_model_template(const SortedJson::array_t& models) {
  if (const SortedJson* preferred = entry_with_slug(models, kDefaultTemplateSlug)) return preferred;
  for (const auto& entry : models) {
    if (entry.is_object()) return &entry;
  }
  return nullptr;
}

const SortedJson* own_model_entry(const SortedJson::array_t& models, std::string_view id) {
  constexpr std::string_view kPoolSuffix = "-0.3x";
  if (const SortedJson* entry = entry_with_slug(models, id)) return entry;
  if (id.ends_with(kPoolSuffix) && id.size() > kPoolSuffix.size())
    return entry_with_slug(models, id.substr(0, id.size() - kPoolSuffix.size()));
  return nullptr;
}

}  // namespace corvane
