#include "vorn_update/json_reader.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <locale.h>
#include <vector>

namespace vorn_update::json_reader {

namespace {

// Walks the input for nlohmann's lexer and records how far it has read, so that every error,
// also the reader's own ones, can name the place where reading stopped.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char** mark) : at_(at), mark_(mark) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    *mark_ = at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }

 private:
  const char* at_;
  const char** mark_;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string position_suffix(std::string_view json, const char* mark) {
  const auto consumed = json.substr(0, static_cast<std::size_t>(mark - json.data()));
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < consumed.size(); ++i) {
    if (consumed[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(consumed.size() - line_start);
}

std::string_view kind_expecting(Kind kind) {
  switch (kind) {
    case Kind::String:
      return "a string";
    case Kind::U64:
      return "u64";
    case Kind::U32:
      return "u32";
    case Kind::Bool:
      return "a boolean";
    case Kind::List:
      return "a sequence";
  }
  return "a value";
}

// A number text that nlohmann handed over as floating point only because it overflowed.
bool is_integer_literal(std::string_view text) {
  return text.find_first_of(".eE") == std::string_view::npos;
}

// Whether a text is exactly one JSON number.
bool is_json_number(std::string_view text) {
  std::size_t i = 0;
  const auto digits = [&] {
    const std::size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i > from;
  };
  if (i < text.size() && text[i] == '-') ++i;
  if (i < text.size() && text[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == text.size();
}

// nlohmann reads such a number as a double and stops at an infinite one. Same conversion, but
// independent of the program's locale.
bool reads_as_infinite(std::string_view number) {
  const std::string text(number);
#ifdef _WIN32
  static const _locale_t c_locale = ::_create_locale(LC_ALL, "C");
  return c_locale != nullptr && std::isinf(::_strtod_l(text.c_str(), nullptr, c_locale));
#else
  static const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", nullptr);
  return c_locale != nullptr && std::isinf(::strtod_l(text.c_str(), nullptr, c_locale));
#endif
}

bool ends_number(char c) { return is_blank(c) || c == ',' || c == ']' || c == '}'; }
bool may_precede_number(char c) { return is_blank(c) || c == ',' || c == '[' || c == ':'; }

// Start offsets of the number tokens that nlohmann would refuse as out of range. Only whole
// tokens in value positions count; strings are passed over.
std::vector<std::size_t> find_huge_numbers(std::string_view json) {
  std::vector<std::size_t> found;
  std::size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      for (++i; i < json.size() && json[i] != '"'; ++i) {
        if (json[i] == '\\') ++i;
      }
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < json.size() && ((json[i] >= '0' && json[i] <= '9') || json[i] == '-' || json[i] == '+' ||
                               json[i] == '.' || json[i] == 'e' || json[i] == 'E')) {
      ++i;
    }
    const std::string_view token = json.substr(start, i - start);
    // Shorter integers and plain decimals always give finite doubles.
    const bool can_overflow = token.size() > 20 || token.find_first_of("eE") != std::string_view::npos;
    if (can_overflow && (start == 0 || may_precede_number(json[start - 1])) &&
        (i == json.size() || ends_number(json[i])) && is_json_number(token) && reads_as_infinite(token)) {
      found.push_back(start);
    }
    if (i == start) ++i;
  }
  return found;
}

constexpr std::size_t kNoField = std::numeric_limits<std::size_t>::max();
constexpr std::size_t kSkipValue = kNoField - 1;

struct Frame {
  const Record* record = nullptr;  // a record being filled, or
  const Field* list = nullptr;     // a list of records being filled
  void* target = nullptr;
  bool array_form = false;
  std::size_t index = kNoField;  // array form: next field; object form: field of the pending value
  std::uint64_t seen = 0;
};

class Handler {
 public:
  Handler(std::string_view json, const Record& root, void* target, std::vector<std::size_t> huge_numbers)
      : json_(json), root_(root), root_target_(target), huge_numbers_(std::move(huge_numbers)) {
    stack_.reserve(8);
  }

  const char* mark = nullptr;
  const char* root_end = nullptr;
  std::string error;

  bool null() { return scalar("null", [](const Field&) { return false; }); }

  bool boolean(bool value) {
    return scalar(value ? "boolean `true`" : "boolean `false`", [&](const Field& field) {
      if (field.kind != Kind::Bool) return false;
      field.set_bool(target(), value);
      return true;
    });
  }

  bool number_integer(std::int64_t value) {
    // Only literals with a minus sign arrive here.
    return scalar("integer `" + std::to_string(value) + "`", [&](const Field& field) {
      if (field.kind != Kind::U64 && field.kind != Kind::U32) return false;
      fail("invalid value: integer `" + std::to_string(value) + "`, expected " +
           std::string(kind_expecting(field.kind)));
      return true;
    });
  }

  bool number_unsigned(std::uint64_t value) {
    if (is_huge_number()) return huge_number();
    return scalar("integer `" + std::to_string(value) + "`", [&](const Field& field) {
      if (field.kind == Kind::U64) {
        field.set_u64(target(), value);
        return true;
      }
      if (field.kind != Kind::U32) return false;
      if (value > std::numeric_limits<std::uint32_t>::max()) {
        fail("invalid value: integer `" + std::to_string(value) + "`, expected u32");
      } else {
        field.set_u64(target(), value);
      }
      return true;
    });
  }

  bool number_float(double, const std::string& text) {
    return scalar("floating point `" + text + "`", [&](const Field& field) {
      if ((field.kind == Kind::U64 || field.kind == Kind::U32) && is_integer_literal(text)) {
        fail("number out of range");
        return true;
      }
      return false;
    });
  }

  bool string(std::string& value) {
    return scalar_lazy([&] { return "string \"" + value + "\""; }, [&](const Field& field) {
      if (field.kind != Kind::String) return false;
      std::string refused = field.set_string(target(), std::move(value));
      if (!refused.empty()) fail(std::move(refused));
      return true;
    });
  }

  bool binary(std::vector<std::uint8_t>&) { return fail("unexpected binary value"); }

  bool start_object(std::size_t) { return open(false); }
  bool start_array(std::size_t) { return open(true); }

  bool key(std::string& key) {
    if (skip_depth_ > 0) return true;
    Frame& top = stack_.back();
    const auto& fields = top.record->fields;
    top.index = kSkipValue;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].key != key) continue;
      const std::uint64_t bit = std::uint64_t{1} << i;
      if (top.seen & bit) return fail("duplicate field `" + key + "`");
      top.seen |= bit;
      top.index = i;
      break;
    }
    return true;
  }

  bool end_object() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame& top = stack_.back();
    const auto& fields = top.record->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].required_in_object && !(top.seen & (std::uint64_t{1} << i))) {
        return fail("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return close();
  }

  bool end_array() {
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    const Frame& top = stack_.back();
    if (top.record && top.index < top.record->fields.size()) {
      return fail("invalid length " + std::to_string(top.index) + ", expected " +
                  std::string(top.record->expecting_sized));
    }
    return close();
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (root_end) {
      error = "trailing characters" + position_suffix(json_, mark);
      return false;
    }
    // nlohmann's text starts with its id and its own position; keep only what went wrong.
    std::string_view what = ex.what();
    if (const auto column = what.find("column "); column != std::string_view::npos) {
      if (const auto colon = what.find(": ", column); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    error = std::string(what) + position_suffix(json_, mark);
    return false;
  }

 private:
  // What the next value fills.
  struct Slot {
    enum class Type { Skip, Field, Record } type;
    const Field* field = nullptr;     // Type::Field
    const Record* record = nullptr;   // Type::Record
    const Field* list = nullptr;      // Type::Record inside a list: where to append it
    void* list_target = nullptr;
  };

  // A huge number stands in the text as "0" and blanks; the lexer has read the "0" and one blank.
  bool is_huge_number() const {
    const auto start = static_cast<std::size_t>(mark - json_.data()) - 2;
    return std::ranges::binary_search(huge_numbers_, start);
  }

  // Skipped values may hold any number; nothing else takes one that is beyond every range.
  bool huge_number() {
    if (skip_depth_ > 0) return true;
    Slot slot;
    if (!next_slot(slot)) return false;
    if (slot.type == Slot::Type::Skip) return true;
    return fail("number out of range");
  }

  bool fail(std::string message) {
    error = std::move(message) + position_suffix(json_, mark);
    return false;
  }

  void* target() const { return stack_.back().target; }

  // Finds the slot of the value that starts now; false when there is none (error set).
  bool next_slot(Slot& slot) {
    if (stack_.empty()) {
      slot = {Slot::Type::Record, nullptr, &root_, nullptr, nullptr};
      return true;
    }
    Frame& top = stack_.back();
    if (top.list) {
      slot = {Slot::Type::Record, nullptr, top.list->element, top.list, top.target};
      return true;
    }
    const auto& fields = top.record->fields;
    if (top.array_form) {
      if (top.index >= fields.size()) {
        return fail("invalid length " + std::to_string(top.index + 1) + " or more, expected " +
                    std::string(top.record->expecting_sized));
      }
      slot = {Slot::Type::Field, &fields[top.index++]};
      return true;
    }
    const std::size_t index = std::exchange(top.index, kNoField);
    if (index == kSkipValue) {
      slot = {Slot::Type::Skip};
    } else {
      slot = {Slot::Type::Field, &fields[index]};
    }
    return true;
  }

  template <class Apply>
  bool scalar(std::string what, Apply apply) {
    return scalar_lazy([&] { return std::move(what); }, apply);
  }

  // apply(field) gives false when the field does not take this kind of value.
  template <class Describe, class Apply>
  bool scalar_lazy(Describe describe, Apply apply) {
    if (skip_depth_ > 0) return true;
    Slot slot;
    if (!next_slot(slot)) return false;
    switch (slot.type) {
      case Slot::Type::Skip:
        return true;
      case Slot::Type::Record:
        return fail("invalid type: " + describe() + ", expected " + std::string(slot.record->expecting));
      case Slot::Type::Field:
        if (!apply(*slot.field)) {
          return fail("invalid type: " + describe() + ", expected " + std::string(kind_expecting(slot.field->kind)));
        }
        return error.empty();
    }
    return true;
  }

  bool open(bool array) {
    if (stack_.size() + skip_depth_ >= MAX_DEPTH) return fail("nesting deeper than " + std::to_string(MAX_DEPTH));
    if (skip_depth_ > 0) {
      ++skip_depth_;
      return true;
    }
    Slot slot;
    if (!next_slot(slot)) return false;
    const char* what = array ? "sequence" : "map";
    switch (slot.type) {
      case Slot::Type::Skip:
        skip_depth_ = 1;
        return true;
      case Slot::Type::Field:
        if (slot.field->kind != Kind::List || !array) {
          return fail(std::string("invalid type: ") + what + ", expected " +
                      std::string(kind_expecting(slot.field->kind)));
        }
        stack_.push_back(Frame{nullptr, slot.field, target(), true});
        return true;
      case Slot::Type::Record: {
        void* record_target = slot.list ? slot.list->add_element(slot.list_target) : root_target_;
        stack_.push_back(Frame{slot.record, nullptr, record_target, array, array ? 0 : kNoField});
        return true;
      }
    }
    return true;
  }

  bool close() {
    stack_.pop_back();
    if (stack_.empty()) root_end = mark;
    return true;
  }

  std::string_view json_;
  const Record& root_;
  void* root_target_;
  std::vector<Frame> stack_;  // bounded by the records' own nesting
  std::size_t skip_depth_ = 0;  // nesting inside a skipped value
  std::vector<std::size_t> huge_numbers_;  // ascending start offsets
};

}  // namespace

std::expected<void, std::string> read(std::string_view input, const Record& root, void* target) {
  // nlohmann would skip a byte order mark; the format allows only blanks before the value.
  if (input.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected("expected value" + position_suffix(input, input.data() + 1));
  }
  // nlohmann stops at a number too large for a double even inside a skipped value, so each such
  // number is read as "0" and blanks of the same length (positions stay), and marked as huge.
  std::vector<std::size_t> huge = find_huge_numbers(input);
  std::string patched;
  if (!huge.empty()) {
    patched.assign(input);
    for (const std::size_t start : huge) {
      patched[start] = '0';
      for (std::size_t i = start + 1; i < patched.size() && !ends_number(input[i]); ++i) patched[i] = ' ';
    }
  }
  const std::string_view json = huge.empty() ? input : std::string_view(patched);
  const char* begin = json.data();
  Handler handler(json, root, target, std::move(huge));
  handler.mark = begin;
  const CountingIterator first(begin, &handler.mark);
  const CountingIterator last(begin + json.size(), &handler.mark);
  if (!nlohmann::json::sax_parse(first, last, &handler, nlohmann::json::input_format_t::json, true, false)) {
    return std::unexpected(std::move(handler.error));
  }
  // nlohmann's lexer takes a NUL byte for the end of the input, so check what follows ourselves.
  for (const char* at = handler.root_end; at != begin + json.size(); ++at) {
    if (!is_blank(*at)) return std::unexpected("trailing characters" + position_suffix(json, at + 1));
  }
  return {};
}

}  // namespace vorn_update::json_reader
