// Fixed texts of the model catalog.
#pragma once

#include <string_view>

namespace corvane {

inline constexpr std::string_view kCatalogDescription = "通过 Corvane 线路使用，按账户余额结算。";
// The model whose cache entry serves ids that have no entry of their own.
inline constexpr std::string_view kDefaultTemplateSlug = "gpt-5.6-terra";

// The compaction hash of Codex's own current models, as its models cache records them: entries
// built from the template carry it like entries copied from the cache.
inline constexpr std::string_view kCodexCompactionHash = "3000";

// Codex records each turn's model "comp_hash" and compacts a conversation when the next turn's
// differs, so an entry must carry its own model's hash, never another's. The hashes of models
// whose hash is not kCodexCompactionHash, as Codex CLI 0.177 ships them, for catalogs built
// without the user's Codex CLI and without a cache entry of that model.
struct KnownCompactionHash {
  std::string_view slug;
  std::string_view hash;
};
inline constexpr KnownCompactionHash kKnownCompactionHashes[] = {{"gpt-5.5", "2911"}};
// The models Codex CLI 0.177 ships with kCodexCompactionHash.
inline constexpr std::string_view kModelsWithCodexCompactionHash[] = {"gpt-6.3-astra",
                                                                      "gpt-6.2-sol",
                                                                      "gpt-6.2-astra",
                                                                      "gpt-6-astra",
                                                                      "gpt-6.1-sol",
                                                                      "gpt-6.1-terra",
                                                                      "gpt-6-sol",
                                                                      "gpt-6-luna",
                                                                      "gpt-5.6-sol",
                                                                      "gpt-5.6-terra",
                                                                      "gpt-5.6-luna",
                                                                      "gpt-daybreak-blue-latest",
                                                                      "gpt-daybreak-red-latest"};

// The instructions of entries built without a cached model to copy them from.
inline constexpr std::string_view kFallbackInstructions =
    "You are a coding agent working in the user's workspace through Codex. You help with software "
    "engineering tasks: reading and changing code, running commands and tests, and explaining what "
    "you found. Use the tools you are given, keep every change focused on the task and in the "
    "project's own style, and check your work where you can. Answer concisely; say what you "
    "changed and what is left undone. Ask before destructive actions and when a request is "
    "ambiguous.";

inline constexpr std::string_view kNoModelsArray = "Codex 模型缓存缺少 models 数组";
inline constexpr std::string_view kNoTextModels = "当前线路没有可用于 Codex 的文本模型";
inline constexpr std::string_view kEmptyCache = "Codex 模型缓存为空";

}  // namespace corvane
