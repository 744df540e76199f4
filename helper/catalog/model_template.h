// Where each catalog entry comes from: an entry of Codex's models cache or the built-in template.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane {

// A generic JSON document whose object members are kept sorted by name in byte order.
using SortedJson = nlohmann::json;

// The model description used when Codex has no models cache (a new user): complete, with base
// instructions of its own, so that the catalog built from it is one Codex loads.
SortedJson fallback_model_template();

// The entry of `models` to copy for every id without a closer match: the object whose "slug" is
// "gpt-5.6-terra", else the first object; null when the array holds no object.
const SortedJson* default_model_template(const SortedJson::array_t& models);

// The entry that describes `id` itself: the object whose "slug" is `id`, else, for an id of the
// other account pool ("gpt-5.5-0.3x"), the one whose "slug" is the id without "-0.3x" (the same
// model). Null when there is none: another model's entry never stands in.
const SortedJson* own_model_entry(const SortedJson::array_t& models, std::string_view id);

}  // namespace corvane
