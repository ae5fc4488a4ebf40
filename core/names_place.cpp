// Placing a vault path under a local name. Of two vault paths that clash on a
// case-insensitive root, the one with the smaller spelling key keeps the plain
// name, so the outcome does not depend on which arrived first.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>


#include "core/names.h"
#include "core/names_local.h"

namespace brimlo::names {
namespace {

std::string in_dir(std::string_view dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  std::string out(dir);
  out.push_back('/');
  out.append(name);
  return out;
}

// Moves a file to a name nothing holds; never replaces a file that appeared there
// since the directory was listed.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
#if defined(__APPLE__)
  return ::renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0;
#else
  return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
#endif
}

// Characters some file systems refuse even without the Windows rules; only such
// a path is worth a probe.
bool probe_worthy(std::string_view path) {
  for (std::string_view c : components(path)) {
    if (!c.empty() && (c.back() == ' ' || c.back() == '.')) return true;
    for (char ch : c)
      if (always_escaped(static_cast<unsigned char>(ch))) return true;
  }
  return false;
}

}  // namespace

bool spelling_wins(std::string_view a, std::string_view b) {
  std::string fa = fold(a), fb = fold(b);
  if (fa != fb) return fa < fb;
  bool na = !is_nfc(a), nb = !is_nfc(b);
  if (na != nb) return !na;
  return a < b;
}

std::string LocalNames::free_name(const std::filesystem::path& root, bool windows, const std::string& dir,
                                  std::string_view name, const std::optional<std::string>& owner) {
  size_t dot = name.rfind('.');
  std::string_view stem = name, ext;
  if (dot != std::string_view::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  for (uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{} ({}){}", stem, n, ext);
    const Listing& l = listing(root, dir);
    auto it = l.find(fold(candidate));
    if (it == l.end()) return candidate;
    std::string e = it->second;
    std::string p = in_dir(dir, e);
    if (owner ? owner_of(windows, p) == *owner : is_dir(root, p)) return e;
  }
}

Result<LocalPlacement> LocalNames::place_with(const std::filesystem::path& root, bool windows,
                                              bool case_insensitive, std::string_view vault,
                                              const NameProbe& probe) {
  BRIMLO_TRY(check_vault_path(vault));
  const std::string v(vault);
  if (auto it = map.find(v); it != map.end()) {
    std::string l = it->second;
    auto path = BRIMLO_TRY(checked_join(root, l));
    bool same = l == v;
    return LocalPlacement{std::move(path), same ? LocalPlacement::Kind::Same : LocalPlacement::Kind::Mapped,
                          same ? std::nullopt : std::optional<std::string>(l)};
  }

  std::string l = windows ? windows_encode_path(v).str() : v;
  bool mapped = l != v;
  // Asking the file system creates the path's parents: never through a link,
  // so a probe is made only where the path stays inside the folder.
  if (!windows && probe_worthy(l) && checked_join(root, l).ok() && probe(root, join(root, l))) {
    l = windows_encode_path(v).str();
    mapped = true;
  }

  bool renamed = false;
  if (case_insensitive) {
    std::vector<std::string_view> comps = components(l);
    std::string d;
    std::vector<std::string> chosen;
    for (size_t i = 0; i < comps.size(); ++i) {
      std::string_view c = comps[i];
      bool last = i + 1 == comps.size();
      std::optional<std::string> e;
      {
        const Listing& ld = listing(root, d);
        if (auto it = ld.find(fold(c)); it != ld.end()) e = it->second;
      }
      std::string pick;
      if (e && last) {
        std::string p = in_dir(d, *e);
        std::string o = owner_of(windows, p);
        if (o == v) {
          pick = *e;
        } else if (spelling_wins(v, o)) {
          // This path takes the plain name; the file holding it moves to a numbered one.
          std::string n = free_name(root, windows, d, *e, o);
          std::filesystem::path from = join(root, p), to = join(root, in_dir(d, n));
          struct stat st {};
          if (from != to && ::stat(from.c_str(), &st) == 0 && checked_join(root, p).ok() &&
              checked_join(root, in_dir(d, n)).ok())
            (void)rename_no_replace(from, to);  // a failed rename leaves the old name on disk
          record(o, in_dir(d, n));
          Listing& ld = listing(root, d);
          ld.erase(fold(*e));
          ld[fold(n)] = n;
          pick = std::string(c);
          renamed = true;
        } else {
          pick = free_name(root, windows, d, c, v);
          renamed = true;
        }
      } else if (e) {
        if (is_dir(root, in_dir(d, *e))) {
          pick = *e;  // directories merge under the existing spelling
        } else {
          pick = free_name(root, windows, d, c, std::nullopt);
          renamed = true;
        }
      } else {
        pick = std::string(c);
      }
      listing(root, d)[fold(pick)] = pick;
      d = in_dir(d, pick);
      if (!last) planned_dirs_.insert(d);
      chosen.push_back(std::move(pick));
    }
    l.clear();
    for (size_t i = 0; i < chosen.size(); ++i) {
      if (i) l.push_back('/');
      l += chosen[i];
    }
  }

  if (l != v || (windows && windows_decode_path(l) != v)) record(v, l);
  auto path = BRIMLO_TRY(checked_join(root, l));
  LocalPlacement out;
  out.path = std::move(path);
  out.kind = renamed  ? LocalPlacement::Kind::Renamed
             : mapped ? LocalPlacement::Kind::Mapped
                      : LocalPlacement::Kind::Same;
  if (out.kind != LocalPlacement::Kind::Same) out.local = l;
  return out;
}

}  // namespace brimlo::names
