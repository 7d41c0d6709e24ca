// A strict, schema-driven JSON record reader on top of nlohmann-json's SAX parser.
//
// Every record may be written as an object (keys matched exactly, unknown keys skipped with their
// values, a key given twice refused, missing keys reported in field order when the object ends)
// or as a positional array with exactly one element per field. Only blanks may follow the value.
// Nesting deeper than MAX_DEPTH, skipped values included, is refused.
// Every error text ends with the line and column at which reading stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vorn_update::json_reader {

inline constexpr std::size_t MAX_DEPTH = 64;

enum class Kind : std::uint8_t { String, U64, U32, Bool, List };

struct Record;

// One field of a record. The reader calls the setter that matches the kind with the record's
// target object; a setter that refuses a value gives the error text (without position).
struct Field {
  std::string_view key;
  Kind kind;
  bool required_in_object = true;  // the array form always needs every field
  std::string (*set_string)(void* target, std::string&& value) = nullptr;
  void (*set_u64)(void* target, std::uint64_t value) = nullptr;  // U64 and U32
  void (*set_bool)(void* target, bool value) = nullptr;
  // List: the element record and how to append a new element to the target's list.
  const Record* element = nullptr;
  void* (*add_element)(void* target) = nullptr;
};

struct Record {
  std::string_view expecting;        // e.g. "struct Chunk"
  std::string_view expecting_sized;  // e.g. "struct Chunk with 2 elements"
  std::span<const Field> fields;     // at most 64
};

// Reads one record of the given kind into target. On failure target may hold part of the input;
// callers drop it.
std::expected<void, std::string> read(std::string_view json, const Record& root, void* target);

}  // namespace vorn_update::json_reader
