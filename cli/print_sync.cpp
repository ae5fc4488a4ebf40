#include "cli/print_sync.h"

#include "cli/print_folder.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace brimlo::cli::sync_print {

namespace {

void append_debug_char(std::string& out, char32_t c) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '"': out += "\\\""; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\n': out += "\\n"; return;
    case 0: out += "\\0"; return;
    default: break;
  }
  if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
    return;
  }
  // Printable: written back as its UTF-8 bytes.
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xc0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xe0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (c & 0x3f));
  }
}

// Decodes UTF-8 leniently: a byte that starts no valid sequence stands for itself.
void append_debug_text(std::string& out, std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xe ? 3 : (b >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
      out += fmt::format("\\u{{{:x}}}", b);
      ++i;
      continue;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1f) : len == 3 ? (b & 0x0f) : (b & 0x07);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb >> 6) != 0x2) ok = false;
      c = (c << 6) | (cb & 0x3f);
    }
    if (!ok) {
      out += fmt::format("\\u{{{:x}}}", b);
      ++i;
      continue;
    }
    append_debug_char(out, c);
    i += len;
  }
}

std::string joined(const std::vector<std::string>& items) { return fmt::format("{}", fmt::join(items, ", ")); }

std::string when_any(std::string_view label, const std::vector<std::string>& items) {
  return items.empty() ? std::string() : fmt::format("{}{}", label, joined(items));
}

constexpr std::string_view kCaseRenamed = "; kept under another name here because the disk ignores case: ";

}  // namespace

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    append_debug_text(out, items[i]);
    out += '"';
  }
  return out + "]";
}

std::string debug_optional(const std::optional<uint64_t>& n) {
  return n ? fmt::format("Some({})", *n) : std::string("None");
}

std::string role_notes(const engine::PullReport& pull, const engine::PushReport* push) {
  std::vector<std::string> aside = pull.kept_aside;
  if (push) aside.insert(aside.end(), push->kept_aside.begin(), push->kept_aside.end());
  std::string out;
  if ((push && push->read_only) || !aside.empty())
    out += "; read-only: your changes were not published" + kept_aside_text(aside);
  out += when_any("; not taken from read-only members: ", pull.writes_refused);
  return out;
}

std::string push_text(const engine::PushReport& r) {
  if (r.read_only) return fmt::format("{}: read-only: your changes were not published{}", r.folder,
                                      kept_aside_text(r.kept_aside));
  return fmt::format("{}: scanned {}, changed {}, uploaded {} chunks ({} bytes), manifest {}{}", r.folder,
                     r.files_scanned, r.files_changed, r.chunks_uploaded, r.bytes_uploaded,
                     debug_optional(r.manifest_seq),
                     r.files_unreadable ? fmt::format(", {} unreadable", r.files_unreadable) : std::string());
}

std::string pull_text(const engine::PullReport& r) {
  return fmt::format(
      "{}: {} manifests, {} updated, {} deleted, {} conflicts, {} chunks downloaded; unavailable: {}; forked: {}{}{}{}",
      r.folder, r.manifests_applied, r.files_updated, r.files_deleted, r.conflicts, r.chunks_downloaded,
      debug_list(r.files_unavailable), debug_list(r.forked_devices), when_any("; attach disk ", r.disks_needed),
      when_any(kCaseRenamed, r.renamed_locally), role_notes(r, nullptr));
}

std::string sync_text(const std::vector<SyncRow>& rows) {
  std::string out;
  for (const SyncRow& r : rows) {
    if (!out.empty()) out += "\n";
    const engine::PullReport& pull = r.pull;
    const engine::PushReport& push = r.push;
    if (r.paused) {
      out += fmt::format("{}: PAUSED: {}", pull.folder, r.paused->message);
      continue;
    }
    out += fmt::format("{}: pulled {} updated/{} deleted/{} conflicts, pushed {} changed/{} chunks{}{}{}{}", pull.folder,
                       pull.files_updated, pull.files_deleted, pull.conflicts, push.files_changed,
                       push.chunks_uploaded, when_any("; attach disk ", pull.disks_needed),
                       when_any("; not written to ", push.storages_unavailable),
                       when_any(kCaseRenamed, pull.renamed_locally), role_notes(pull, &push));
  }
  return out;
}

json::Value sync_json(const std::vector<SyncRow>& rows) {
  json::Value a = json::Value::array();
  for (const SyncRow& r : rows) {
    json::Value pull = r.pull.to_json();
    if (r.paused) pull["paused"] = r.paused->to_json();
    json::Value pair = json::Value::array();
    pair.push_back(std::move(pull));
    pair.push_back(r.push.to_json());
    a.push_back(std::move(pair));
  }
  return a;
}

}  // namespace brimlo::cli::sync_print
