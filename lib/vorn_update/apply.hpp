// The install folder, the names kept beside it, and applying a release to it.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vorn_update/manifest.hpp"

namespace vorn_update {

// A file-system failure: the error and a short text naming the operation and the path.
struct IoError {
  std::error_code code;
  std::string what;
  bool operator==(const IoError&) const = default;
};

template <class E>
struct ApplyError {
  struct Fetch {  // the fetcher's own error, unchanged
    E error;
    bool operator==(const Fetch&) const = default;
  };
  struct Damaged {  // a downloaded chunk failed its size or digest check twice in a row
    bool operator==(const Damaged&) const = default;
  };
  using Io = IoError;

  std::variant<Fetch, Damaged, Io> value;

  template <class T>
  bool is() const { return std::holds_alternative<T>(value); }
  template <class T>
  const T* get() const { return std::get_if<T>(&value); }
  bool operator==(const ApplyError&) const = default;
};

// folder's parent / (folder's name + "." + suffix). A folder without a name is a broken invariant.
std::filesystem::path sibling_path(const std::filesystem::path& folder, std::string_view suffix);

// The validated manifest stored beside the folder; nothing when missing, unreadable or invalid.
std::optional<Manifest> load_installed_manifest(const std::filesystem::path& folder);

// Drops the files that are missing under the folder or have another size there; contents are not read.
Manifest keep_present_files(const std::filesystem::path& folder, Manifest manifest);

// Exactly length bytes from offset, or nothing.
std::optional<std::vector<std::uint8_t>> read_chunk_at(const std::filesystem::path& file, std::uint64_t offset,
                                                        std::uint32_t length);

// Removes the folder and everything under it; a folder that is not there is success.
std::expected<void, std::error_code> remove_if_present(const std::filesystem::path& folder);

namespace detail {

// The fetcher behind a plain function pointer, so the apply steps are compiled once.
// call gives false when the fetcher failed; the wrapper keeps that error.
struct ChunkFetch {
  void* context;
  bool (*call)(void* context, const Chunk& chunk, std::vector<std::uint8_t>& bytes);
};

struct ApplyFailure {
  enum class Kind { Fetch, Damaged, Io } kind;
  IoError io;  // only for Kind::Io
};

std::expected<void, ApplyFailure> apply_plan(const std::filesystem::path& folder, const Manifest& manifest,
                                             bool repair, ChunkFetch fetch);

template <class R>
struct FetchResult;
template <class E>
struct FetchResult<std::expected<std::vector<std::uint8_t>, E>> {
  using Error = E;
};

}  // namespace detail

template <class Fetcher>
using FetchError = typename detail::FetchResult<std::remove_cvref_t<std::invoke_result_t<Fetcher&, const Chunk&>>>::Error;

// Brings folder to the given release: plans against what is installed and present, stages every
// changed file beside the folder from verified local or fetched chunks, moves them in, removes
// stale files and stores the manifest beside the folder. The manifest must have passed
// validate_manifest. fetch(const Chunk&) gives std::expected<std::vector<std::uint8_t>, E>.
template <class Fetcher>
std::expected<void, ApplyError<FetchError<Fetcher>>> apply_plan(const std::filesystem::path& folder,
                                                                const Manifest& manifest, bool repair,
                                                                Fetcher&& fetch) {
  using E = FetchError<Fetcher>;
  struct Context {
    Fetcher& fetch;
    std::optional<E> error;
  } context{fetch, std::nullopt};

  const detail::ChunkFetch erased{
      &context, [](void* raw, const Chunk& chunk, std::vector<std::uint8_t>& bytes) -> bool {
        auto& ctx = *static_cast<Context*>(raw);
        auto reply = std::invoke(ctx.fetch, chunk);
        if (!reply) {
          ctx.error.emplace(std::move(reply).error());
          return false;
        }
        bytes = std::move(*reply);
        return true;
      }};

  auto done = detail::apply_plan(folder, manifest, repair, erased);
  if (done) return {};
  using Error = ApplyError<E>;
  switch (done.error().kind) {
    case detail::ApplyFailure::Kind::Fetch:
      return std::unexpected(Error{typename Error::Fetch{std::move(*context.error)}});
    case detail::ApplyFailure::Kind::Damaged:
      return std::unexpected(Error{typename Error::Damaged{}});
    case detail::ApplyFailure::Kind::Io:
      break;
  }
  return std::unexpected(Error{std::move(done.error().io)});
}

}  // namespace vorn_update
