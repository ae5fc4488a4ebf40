#include "core/json.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

namespace brimlo::json {

std::pair<size_t, size_t> line_column(std::string_view text, size_t at) {
  size_t line = 1, col = 0;
  for (size_t k = 0; k <= at && k < text.size(); ++k) {
    if (text[k] == '\n') {
      ++line;
      col = 0;
    } else {
      ++col;
    }
  }
  if (at >= text.size()) ++col;
  return {line, col};
}

bool valid_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t n;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
    else return false;
    if (i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = cp << 6 | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

namespace {

constexpr int kMaxDepth = 128;

class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<Value> document() {
    skip_ws();
    Value v;
    BRIMLO_TRY(value(v, 0));
    skip_ws();
    if (i_ != s_.size()) return fail("trailing characters");
    return v;
  }

 private:
  std::string_view s_;
  size_t i_ = 0;

  Error fail_at(std::string_view what, size_t at) const {
    auto [line, col] = line_column(s_, at);
    return Error(fmt::format("{} at line {} column {}", what, line, col), ErrorKind::InvalidData);
  }
  Error fail(std::string_view what) const { return fail_at(what, i_); }

  void skip_ws() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\t' || s_[i_] == '\r'))
      ++i_;
  }
  bool eof() const { return i_ >= s_.size(); }

  Status value(Value& out, int depth) {
    if (eof()) return fail("EOF while parsing a value");
    char c = s_[i_];
    switch (c) {
      case '{': return object(out, depth + 1);
      case '[': return array(out, depth + 1);
      case '"': {
        std::string str;
        BRIMLO_TRY(string(str));
        out = std::move(str);
        return {};
      }
      case 't': return literal("true", Value(true), out);
      case 'f': return literal("false", Value(false), out);
      case 'n': return literal("null", Value(nullptr), out);
      default:
        if (c == '-' || (c >= '0' && c <= '9')) return number(out);
        return fail("expected value");
    }
  }

  Status literal(std::string_view word, Value v, Value& out) {
    for (char w : word) {
      if (eof()) return fail("EOF while parsing a value");
      if (s_[i_] != w) return fail("expected ident");
      ++i_;
    }
    out = std::move(v);
    return {};
  }

  Status number(Value& out) {
    size_t start = i_;
    bool neg = false;
    if (s_[i_] == '-') {
      neg = true;
      ++i_;
    }
    if (eof()) return fail("EOF while parsing a value");
    if (s_[i_] == '0') {
      ++i_;
      if (!eof() && s_[i_] >= '0' && s_[i_] <= '9') return fail("invalid number");
    } else if (s_[i_] >= '1' && s_[i_] <= '9') {
      while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    } else {
      return fail("invalid number");
    }
    bool is_float = false;
    if (!eof() && s_[i_] == '.') {
      is_float = true;
      ++i_;
      if (eof() || !(s_[i_] >= '0' && s_[i_] <= '9')) return fail("invalid number");
      while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    if (!eof() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (eof() || !(s_[i_] >= '0' && s_[i_] <= '9')) return fail("invalid number");
      while (!eof() && s_[i_] >= '0' && s_[i_] <= '9') ++i_;
    }
    std::string text(s_.substr(start, i_ - start));
    if (!is_float) {
      errno = 0;
      if (neg) {
        long long v = std::strtoll(text.c_str(), nullptr, 10);
        if (errno != ERANGE) {
          out = static_cast<int64_t>(v);
          return {};
        }
      } else {
        unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
        if (errno != ERANGE) {
          out = static_cast<uint64_t>(v);
          return {};
        }
      }
    }
    double d = std::strtod(text.c_str(), nullptr);
    if (std::isinf(d)) return fail_at("number out of range", start);
    out = d;
    return {};
  }

  static void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | cp >> 6);
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | cp >> 12);
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | cp >> 18);
      out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  Result<uint32_t> hex4() {
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) return fail("EOF while parsing a string");
      char c = s_[i_];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return fail("invalid escape");
      v = v << 4 | static_cast<uint32_t>(d);
      ++i_;
    }
    return v;
  }

  Status string(std::string& out) {
    ++i_;  // opening quote
    size_t run = i_;
    for (;;) {
      if (eof()) return fail("EOF while parsing a string");
      unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.append(s_.substr(run, i_ - run));
        ++i_;
        break;
      }
      if (c < 0x20) return fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        ++i_;
        continue;
      }
      out.append(s_.substr(run, i_ - run));
      ++i_;
      if (eof()) return fail("EOF while parsing a string");
      char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp = BRIMLO_TRY(hex4());
          if (cp >= 0xDC00 && cp <= 0xDFFF) return fail("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u')
              return fail("unexpected end of hex escape");
            i_ += 2;
            uint32_t lo = BRIMLO_TRY(hex4());
            if (lo < 0xDC00 || lo > 0xDFFF) return fail("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          append_utf8(out, cp);
          break;
        }
        default:
          return fail_at("invalid escape", i_ - 1);
      }
      run = i_;
    }
    if (!valid_utf8(out)) return fail("invalid unicode code point");
    return {};
  }

  Status array(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++i_;
    out = Value::array();
    skip_ws();
    if (eof()) return fail("EOF while parsing a list");
    if (s_[i_] == ']') {
      ++i_;
      return {};
    }
    for (;;) {
      Value elem;
      BRIMLO_TRY(value(elem, depth));
      out.push_back(std::move(elem));
      skip_ws();
      if (eof()) return fail("EOF while parsing a list");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (!eof() && s_[i_] == ']') return fail("trailing comma");
        continue;
      }
      if (s_[i_] == ']') {
        ++i_;
        return {};
      }
      return fail("expected `,` or `]`");
    }
  }

  Status object(Value& out, int depth) {
    if (depth > kMaxDepth) return fail("recursion limit exceeded");
    ++i_;
    out = Value::object();
    skip_ws();
    if (eof()) return fail("EOF while parsing an object");
    if (s_[i_] == '}') {
      ++i_;
      return {};
    }
    auto& members = out.get_ref<Value::object_t&>();
    for (;;) {
      if (eof()) return fail("EOF while parsing an object");
      if (s_[i_] != '"') return fail("key must be a string");
      std::string key;
      BRIMLO_TRY(string(key));
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (s_[i_] != ':') return fail("expected `:`");
      ++i_;
      skip_ws();
      Value v;
      BRIMLO_TRY(value(v, depth));
      // Kept as written, repeats included: a record refuses a repeated field,
      // a map keeps the last value (see Fields and members()).
      members.emplace_back(std::move(key), std::move(v));
      skip_ws();
      if (eof()) return fail("EOF while parsing an object");
      if (s_[i_] == ',') {
        ++i_;
        skip_ws();
        if (!eof() && s_[i_] == '}') return fail("trailing comma");
        continue;
      }
      if (s_[i_] == '}') {
        ++i_;
        return {};
      }
      return fail("expected `,` or `}`");
    }
  }
};

}  // namespace

Result<Value> parse(std::string_view text) { return Parser(text).document(); }

std::string pretty(const Value& v) { return v.dump(2); }
std::string compact(const Value& v) { return v.dump(); }

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  size_t run = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
  }
  out.append(s.substr(run));
  out += '"';
}

std::string describe(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Value::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Value::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Value::value_t::number_float: return fmt::format("floating point `{}`", v.get<double>());
    case Value::value_t::string: return fmt::format("string {}", v.dump());
    case Value::value_t::array: return "sequence";
    case Value::value_t::object: return "map";
    default: return "value";
  }
}

Error invalid_type(const Value& v, std::string_view expected) {
  return Error(fmt::format("invalid type: {}, expected {}", describe(v), expected),
               ErrorKind::InvalidData);
}

Status read_into(const Value& v, std::string& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = v.get<std::string>();
  return {};
}
Status read_into(const Value& v, bool& out) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  out = v.get<bool>();
  return {};
}
Status read_into(const Value& v, Id& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = Id::from_text_unchecked(v.get<std::string>());
  return {};
}
Status read_into(const Value& v, Value& out) {
  out = v;
  return {};
}
Status read_into(const Value& v, SecretText& out) {
  if (!v.is_string()) return invalid_type(v, "a string");
  out = SecretText(v.get<std::string>());
  return {};
}

namespace {

Error length_error(size_t got, std::string_view what, size_t fields) {
  return Error(fmt::format("invalid length {}, expected {} with {} element{}", got, what, fields,
                           fields == 1 ? "" : "s"),
               ErrorKind::InvalidData);
}

}  // namespace

Result<Fields> Fields::open(const Value& v, std::string_view what,
                            std::span<const std::string_view> order, bool allow_array) {
  if (v.is_object() || (allow_array && v.is_array())) {
    if (v.is_array() && v.size() > order.size()) return Error("trailing characters", ErrorKind::InvalidData);
    if (v.is_array() && v.size() < order.size()) return length_error(v.size(), what, order.size());
    Fields f;
    f.value_ = &v;
    f.order_ = order;
    f.what_ = what;
    return f;
  }
  return invalid_type(v, what);
}

Result<Fields> Fields::open_short(const Value& v, std::string_view what,
                                  std::span<const std::string_view> order) {
  if (!v.is_object() && !v.is_array()) return invalid_type(v, what);
  // A sequence longer than the record is refused as the reader refuses text after a value.
  if (v.is_array() && v.size() > order.size()) return Error("trailing characters", ErrorKind::InvalidData);
  Fields f;
  f.value_ = &v;
  f.order_ = order;
  f.what_ = what;
  return f;
}

Result<const Value*> Fields::find(std::string_view name) const {
  if (value_->is_array()) {
    for (size_t i = 0; i < order_.size(); ++i)
      if (order_[i] == name) return i < value_->size() ? &(*value_)[i] : nullptr;
    return static_cast<const Value*>(nullptr);
  }
  const Value* found = nullptr;
  for (const auto& [k, v] : value_->get_ref<const Value::object_t&>()) {
    if (k != name) continue;
    if (found) return Error(fmt::format("duplicate field `{}`", name), ErrorKind::InvalidData);
    found = &v;
  }
  return found;
}

Error Fields::missing(std::string_view name) const {
  if (value_->is_array()) {
    // The length reported is the position of the field that is missing.
    size_t at = 0;
    while (at < order_.size() && order_[at] != name) ++at;
    return length_error(at, what_, order_.size());
  }
  return Error::fmt("missing field `{}`", name);
}

void wipe(Value& v) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    secure_wipe(s.data(), s.capacity());
    s.clear();
  } else if (v.is_array()) {
    for (auto& e : v) wipe(e);
  } else if (v.is_object()) {
    for (auto& member : v.get_ref<Value::object_t&>()) wipe(member.second);
  }
}

std::vector<std::pair<std::string_view, const Value*>> members(const Value& object) {
  std::vector<std::pair<std::string_view, const Value*>> out;
  if (!object.is_object()) return out;
  const auto& m = object.get_ref<const Value::object_t&>();
  out.reserve(m.size());
  for (const auto& [k, v] : m) {
    bool replaced = false;
    // A repeated key keeps its last value, in the place of its first appearance.
    if (m.size() <= 32) {
      for (auto& e : out)
        if (e.first == k) {
          e.second = &v;
          replaced = true;
          break;
        }
    }
    if (!replaced) out.emplace_back(k, &v);
  }
  if (m.size() > 32) {
    std::unordered_map<std::string_view, size_t> at;
    std::vector<std::pair<std::string_view, const Value*>> dedup;
    for (auto& e : out) {
      auto [it, fresh] = at.emplace(e.first, dedup.size());
      if (fresh) dedup.push_back(e);
      else dedup[it->second].second = e.second;
    }
    out.swap(dedup);
  }
  return out;
}

Status read_into(const Value& v, double& out) {
  if (!v.is_number()) return invalid_type(v, "f64");
  out = v.get<double>();
  return {};
}

Status read_into(const Value& v, std::filesystem::path& out) {
  if (!v.is_string()) return invalid_type(v, "path string");
  out = std::filesystem::path(v.get<std::string>());
  return {};
}

Result<Value> path_value(const std::filesystem::path& p) {
  if (!valid_utf8(p.native())) return Error("path contains invalid UTF-8 characters");
  return Value(p.native());
}

Status Tagged::unit() const {
  if (data && !data->is_null()) return invalid_type(*data, "unit");
  return {};
}

Result<const Value*> Tagged::payload() const {
  if (!data) return Error("invalid type: unit variant, expected newtype variant", ErrorKind::InvalidData);
  return data;
}

Result<Tagged> tagged(const Value& v) {
  if (v.is_string()) return Tagged{v.get_ref<const std::string&>(), nullptr};
  if (v.is_object()) {
    if (v.size() != 1)
      return Error("invalid value: map, expected map with a single key", ErrorKind::InvalidData);
    const auto& member = v.get_ref<const Value::object_t&>().front();
    return Tagged{member.first, &member.second};
  }
  return invalid_type(v, "string or map");
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> expected) {
  std::string list;
  if (expected.empty()) {
    list = "there are no variants";
  } else if (expected.size() == 1) {
    list = fmt::format("expected `{}`", expected[0]);
  } else if (expected.size() == 2) {
    list = fmt::format("expected `{}` or `{}`", expected[0], expected[1]);
  } else {
    list = "expected one of ";
    for (size_t i = 0; i < expected.size(); ++i)
      list += fmt::format("{}`{}`", i ? ", " : "", expected[i]);
  }
  return Error(fmt::format("unknown variant `{}`, {}", name, list), ErrorKind::InvalidData);
}

Places::Places(const Value& root, std::string_view text) : text_(text) { scan(root, 0); }

size_t Places::skip_ws(size_t i) const {
  while (i < text_.size() && (text_[i] == ' ' || text_[i] == '\n' || text_[i] == '\t' || text_[i] == '\r')) ++i;
  return i;
}

size_t Places::skip_string(size_t i) const {
  ++i;  // opening quote
  while (i < text_.size() && text_[i] != '"') i += text_[i] == '\\' ? 2 : 1;
  return i + 1;
}

// Walks the text in step with the parsed tree; the text parsed, so its shape is known.
size_t Places::scan(const Value& v, size_t i) {
  i = skip_ws(i);
  if (v.is_object() || v.is_array()) {
    ++i;  // opening bracket
    auto step = [&](const Value& member, std::optional<size_t> key_end) {
      i = scan(member, i);
      if (key_end) places_[&member].key_end = *key_end;
      i = skip_ws(i);
      if (i < text_.size() && text_[i] == ',') ++i;
    };
    if (v.is_object()) {
      for (const auto& [key, member] : v.get_ref<const Value::object_t&>()) {
        i = skip_string(skip_ws(i));
        size_t key_end = i - 1;
        i = skip_ws(i) + 1;  // the colon
        step(member, key_end);
      }
    } else {
      for (const auto& element : v) step(element, std::nullopt);
    }
    i = skip_ws(i) + 1;  // closing bracket
  } else if (v.is_string()) {
    i = skip_string(i);
  } else {
    while (i < text_.size() && std::string_view(",]} \t\r\n").find(text_[i]) == std::string_view::npos) ++i;
  }
  places_[&v].end = i - 1;
  return i;
}

Error Places::at(Error e, size_t offset) const {
  auto [line, col] = line_column(text_, offset);
  return Error(fmt::format("{} at line {} column {}", e.full(), line, col), ErrorKind::InvalidData);
}

Error Places::at_end(Error e, const Value& v) const {
  auto it = places_.find(&v);
  return it == places_.end() ? std::move(e) : at(std::move(e), it->second.end);
}

Error Places::at_key(Error e, const Value& member) const {
  auto it = places_.find(&member);
  return it == places_.end() ? std::move(e) : at(std::move(e), it->second.key_end);
}

}  // namespace brimlo::json
