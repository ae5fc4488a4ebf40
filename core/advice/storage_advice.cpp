#include "core/advice/storage_advice.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/providers.h"
#include "core/json_write.h"

namespace brimlo::advice {

namespace {

constexpr double kGiB = 1073741824.0;

template <typename T>
json::Value or_null(const std::optional<T>& v) {
  return v ? json::Value(*v) : json::Value(nullptr);
}

// The member as text, else `fallback`.
std::string text_or(const json::Value& v, const char* key, const std::string& fallback) {
  if (!v.is_object()) return fallback;
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// `v[a][b]`, when both are there.
const json::Value* path_of(const json::Value& v, const char* a, const char* b) {
  if (!v.is_object()) return nullptr;
  auto outer = v.find(a);
  if (outer == v.end() || !outer->is_object()) return nullptr;
  auto inner = outer->find(b);
  return inner == outer->end() ? nullptr : &*inner;
}

}  // namespace

json::Value IdleFile::to_json() const {
  json::Value j = json::Value::object();
  j["folder"] = folder;
  j["path"] = path;
  j["size"] = size;
  j["last_accessed_utc"] = or_null(last_accessed_utc);
  j["idle_days"] = idle_days;
  return j;
}

json::Value ClassEstimate::to_json() const {
  json::Value j = json::Value::object();
  j["provider"] = provider;
  j["class"] = class_name;
  j["kind"] = kind;
  j["currency"] = currency;
  j["storage_price_per_gb_month"] = storage_price_per_gb_month;
  j["monthly_cost"] = monthly_cost;
  j["retrieval_price_per_gb"] = or_null(retrieval_price_per_gb);
  j["retrieval_cost_once"] = or_null(retrieval_cost_once);
  j["minimum_storage_days"] = or_null(minimum_storage_days);
  j["typical_delay"] = or_null(typical_delay);
  j["source_url"] = source_url;
  j["last_verified"] = last_verified;
  return j;
}

json::Value Advice::to_json() const {
  json::Value j = json::Value::object();
  j["idle_days_threshold"] = idle_days_threshold;
  j["idle_files"] = json::array_of(idle_files);
  j["idle_bytes"] = idle_bytes;
  j["idle_gb"] = idle_gb;
  j["estimates"] = json::array_of(estimates);
  j["notes"] = notes;
  return j;
}

void add_cost(CostTotals& totals, const std::string& currency, double amount) {
  totals[currency.empty() ? "?" : currency] += amount;
}

Advice storage_advice(const std::vector<FileRow>& files, int64_t idle_days_threshold, int64_t now,
                      std::span<const json::Value> provider_documents) {
  Advice out;
  out.idle_days_threshold = idle_days_threshold;
  for (const FileRow& row : files) {
    const int64_t reference =
        row.last_accessed_utc ? std::max(row.modified_utc, *row.last_accessed_utc) : row.modified_utc;
    const int64_t idle_days = (now - reference) / 86'400;
    if (idle_days < idle_days_threshold) continue;
    out.idle_files.push_back(IdleFile{row.folder, row.path, row.size, row.last_accessed_utc, idle_days});
    out.idle_bytes += row.size;
  }
  std::stable_sort(out.idle_files.begin(), out.idle_files.end(),
                   [](const IdleFile& a, const IdleFile& b) { return a.size > b.size; });
  out.idle_gb = static_cast<double>(out.idle_bytes) / kGiB;
  out.notes = {
      "Prices come from the open data set in the repository (data/providers), each with a source URL and the date "
      "it was verified; they are estimates, not quotes, and exclude request fees, egress and tax unless stated.",
      "Last-accessed times are what Brimlo recorded on this device (fetch, open, read) plus the filesystem access "
      "time seen at scan; other devices' use is not included yet."};
  for (const json::Value& doc : provider_documents) {
    const std::string provider = text_or(doc, "name", "?");
    const std::string currency = text_or(doc, "currency", "?");
    if (!doc.is_object()) continue;
    auto classes = doc.find("storage_classes");
    if (classes == doc.end() || !classes->is_array()) continue;
    for (const json::Value& cls : *classes) {
      const json::Value* bands = cls.is_object() && cls.contains("storage_price_per_gb_month")
                                     ? &cls["storage_price_per_gb_month"]
                                     : nullptr;
      if (!bands || !bands->is_array()) {
        out.notes.push_back(fmt::format("{}: {} is not priced per GB in the data set and is left out.", provider,
                                        text_or(cls, "name", "?")));
        continue;
      }
      if (bands->empty()) continue;
      const std::optional<json::Value> band = providers::headline_band(cls);
      if (!band) continue;
      const json::Value* value = path_of(*band, "price", "value");
      if (!value || !value->is_number()) continue;
      ClassEstimate e;
      e.provider = provider;
      e.class_name = text_or(cls, "name", "?");
      e.kind = text_or(cls, "kind", "?");
      e.currency = currency;
      e.storage_price_per_gb_month = value->get<double>();
      e.monthly_cost = out.idle_gb * e.storage_price_per_gb_month;
      if (const json::Value* r = path_of(cls, "retrieval", "price_per_gb")) {
        if (const json::Value* rv = r->is_object() && r->contains("value") ? &(*r)["value"] : nullptr;
            rv && rv->is_number()) {
          e.retrieval_price_per_gb = rv->get<double>();
          e.retrieval_cost_once = out.idle_gb * *e.retrieval_price_per_gb;
        }
      }
      if (const json::Value* d = path_of(cls, "minimum_storage_duration_days", "value");
          d && d->is_number_integer() && (d->is_number_unsigned() || d->get<int64_t>() >= 0))
        e.minimum_storage_days = d->get<uint64_t>();
      if (const json::Value* t = path_of(cls, "retrieval", "typical_delay")) {
        if (const json::Value* tv = t->is_object() && t->contains("value") ? &(*t)["value"] : nullptr;
            tv && tv->is_string())
          e.typical_delay = tv->get<std::string>();
      }
      if (band->is_object() && band->contains("price")) {
        e.source_url = text_or((*band)["price"], "source_url", "");
        e.last_verified = text_or((*band)["price"], "last_verified", "");
      }
      out.estimates.push_back(std::move(e));
    }
  }
  std::stable_sort(out.estimates.begin(), out.estimates.end(),
                   [](const ClassEstimate& a, const ClassEstimate& b) { return a.monthly_cost < b.monthly_cost; });
  return out;
}

}  // namespace brimlo::advice
