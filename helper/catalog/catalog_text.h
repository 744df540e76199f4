// Fixed texts of the model catalog.
#pragma once

#include <string_view>

namespace corvane {

inline constexpr std::string_view kCatalogDescription = "通过 Corvane 线路使用，按账户余额结算。";
// The model whose cache entry serves ids that have no entry of their own.
inline constexpr std::string_view kDefaultTemplateSlug = "gpt-5.6-terra";

inline constexpr std::string_view kNoModelsArray = "Codex 模型缓存缺少 models 数组";
inline constexpr std::string_view kNoTextModels = "当前线路没有可用于 Codex 的文本模型";
inline constexpr std::string_view kEmptyCache = "Codex 模型缓存为空";

}  // namespace corvane
