#include "vorn_update/apply.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <span>
#include <unordered_map>

#include "vorn_update/crypto.hpp"
#include "vorn_update/fs_ops.hpp"
#include "vorn_update/plan.hpp"
#include "vorn_update/verify.hpp"

namespace vorn_update {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void broken_invariant(std::string_view text) {
  // Ends like the program's other fatal stops: the message on stderr, exit status 101.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::_Exit(101);
}

// Manifest paths are '/'-separated, which is also the native separator here.
fs::path under(const fs::path& folder, std::string_view path) { return folder / fs::path(path); }

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::unexpected<detail::ApplyFailure> io_failure(std::error_code code, std::string_view what, const fs::path& path) {
  std::string text(what);
  text += ' ';
  text += path.string();
  return std::unexpected(detail::ApplyFailure{detail::ApplyFailure::Kind::Io, IoError{code, std::move(text)}});
}

std::unexpected<detail::ApplyFailure> failure(detail::ApplyFailure::Kind kind) {
  return std::unexpected(detail::ApplyFailure{kind, {}});
}

bool holds(std::span<const std::uint8_t> bytes, const Chunk& chunk) {
  return bytes.size() == chunk.size && blake3(bytes) == chunk.hash;
}

void release(std::vector<std::uint8_t>& bytes) { std::vector<std::uint8_t>().swap(bytes); }

// Reads local copies from the installed folder, keeping the last source file open since
// consecutive chunks mostly come from the same file.
class LocalReader {
 public:
  bool read(const fs::path& path, std::uint64_t offset, std::uint32_t length, std::vector<std::uint8_t>& out) {
    if (!file_.valid() || path_ != path) {
      file_ = {};
      path_.clear();
      auto opened = fs_ops::open_read(path);
      if (!opened) return false;
      file_ = std::move(*opened);
      path_ = path;
      ::posix_fadvise(file_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    // A chunk may be up to 4 GiB: no buffer for bytes the file cannot hold.
    if (!fs_ops::holds_range(file_.get(), offset, length)) return false;
    out.resize(length);
    return fs_ops::pread_exact(file_.get(), offset, out);
  }

 private:
  fs::path path_;
  fs_ops::UniqueFd file_;
};

// Holds the bytes of one chunk at a time: a local copy when it checks out, else a download.
class ChunkTaker {
 public:
  ChunkTaker(const fs::path& folder, const Plan& plan, detail::ChunkFetch fetch)
      : folder_(folder), plan_(plan), fetch_(fetch) {}

  std::expected<std::span<const std::uint8_t>, detail::ApplyFailure> take(const Chunk& chunk) {
    if (auto entry = plan_.needed.find(chunk.hash); entry != plan_.needed.end() && entry->second.source) {
      const ChunkSource& source = *entry->second.source;
      if (local_.read(under(folder_, source.path), source.offset, chunk.size, bytes_) && holds(bytes_, chunk)) {
        return bytes_;
      }
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      release(bytes_);  // the rejected bytes go before the next reply arrives
      if (!fetch_.call(fetch_.context, chunk, bytes_)) return failure(detail::ApplyFailure::Kind::Fetch);
      if (holds(bytes_, chunk)) return bytes_;
    }
    release(bytes_);
    return failure(detail::ApplyFailure::Kind::Damaged);
  }

 private:
  const fs::path& folder_;
  const Plan& plan_;
  detail::ChunkFetch fetch_;
  LocalReader local_;
  std::vector<std::uint8_t> bytes_;
};

std::expected<void, detail::ApplyFailure> stage_file(const File& file, const fs::path& staged, ChunkTaker& taker) {
  if (!staged.has_parent_path()) broken_invariant("a file is in a folder");
  std::error_code ec;
  fs::create_directories(staged.parent_path(), ec);
  if (ec) return io_failure(ec, "create folder", staged.parent_path());

  auto out = fs_ops::open_truncate(staged);
  if (!out) return io_failure(out.error(), "create", staged);
  std::uint64_t offset = 0;
  for (const Chunk& chunk : file.chunks) {
    auto bytes = taker.take(chunk);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    if (auto written = fs_ops::write_all(out->get(), *bytes); !written) {
      return io_failure(written.error(), "write", staged);
    }
    fs_ops::start_writeback(out->get(), offset, bytes->size());
    offset += bytes->size();
  }
  // Mode before the flush, so the one fsync makes both durable; the run file must be startable.
  if (auto moded = fs_ops::set_mode(out->get(), file.executable ? 0755 : 0644); !moded) {
    return io_failure(moded.error(), "set the mode of", staged);
  }
  if (auto synced = fs_ops::sync(out->get()); !synced) return io_failure(synced.error(), "flush", staged);
  if (auto closed = out->close(); !closed) return io_failure(closed.error(), "close", staged);
  return {};
}

// Every folder from the install folder's parent down to each moved-in file's folder: they hold
// the new names (and the folders created for them). They are flushed once, after all renames and
// before the manifest that claims the new files is written.
std::set<fs::path> folders_to_flush(const fs::path& folder, const std::vector<std::string>& changed) {
  std::set<fs::path> folders{folder_of(folder), folder};
  for (const std::string& path : changed) {
    fs::path current = folder;
    const fs::path relative(path);
    for (auto part = relative.begin(); part != relative.end(); ++part) {
      if (std::next(part) == relative.end()) break;
      current /= *part;
      folders.insert(current);
    }
  }
  return folders;
}

std::expected<void, detail::ApplyFailure> store_manifest(const fs::path& folder, const Manifest& manifest) {
  const std::string text = write_manifest_json(manifest);
  const fs::path next = sibling_path(folder, "json.next");
  const fs::path installed = sibling_path(folder, "json");

  auto out = fs_ops::open_truncate(next);
  if (!out) return io_failure(out.error(), "create", next);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = fs_ops::write_all(out->get(), bytes); !written) return io_failure(written.error(), "write", next);
  // Flushed before the rename: otherwise a power loss can leave an empty installed manifest.
  if (auto synced = fs_ops::sync(out->get()); !synced) return io_failure(synced.error(), "flush", next);
  if (auto closed = out->close(); !closed) return io_failure(closed.error(), "close", next);

  std::error_code ec;
  fs::rename(next, installed, ec);
  if (ec) return io_failure(ec, "rename " + next.string() + " to", installed);
  if (auto synced = fs_ops::sync_folder(folder_of(installed)); !synced) {
    return io_failure(synced.error(), "flush folder", folder_of(installed));
  }
  return {};
}

}  // namespace

fs::path sibling_path(const fs::path& folder, std::string_view suffix) {
  fs::path base = folder;
  if (!base.empty() && !base.has_filename()) base = base.parent_path();  // a trailing '/'
  const fs::path name = base.filename();
  if (name.empty() || name == "." || name == "..") broken_invariant("the install folder has a name");
  std::string sibling = name.native();
  sibling += '.';
  sibling += suffix;
  return base.replace_filename(sibling);
}

std::optional<Manifest> load_installed_manifest(const fs::path& folder) {
  auto text = fs_ops::read_whole(sibling_path(folder, "json"));
  if (!text) return std::nullopt;
  auto manifest = parse_manifest(*text);
  if (!manifest || !validate_manifest(*manifest)) return std::nullopt;
  return std::move(*manifest);
}

Manifest keep_present_files(const fs::path& folder, Manifest manifest) {
  std::erase_if(manifest.files, [&](const File& file) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(under(folder, file.path), ec);
    return ec || size != file.size;
  });
  return manifest;
}

std::optional<std::vector<std::uint8_t>> read_chunk_at(const fs::path& file, std::uint64_t offset,
                                                        std::uint32_t length) {
  auto in = fs_ops::open_read(file);
  if (!in) return std::nullopt;
  if (!fs_ops::holds_range(in->get(), offset, length)) return std::nullopt;
  std::vector<std::uint8_t> bytes(length);
  if (!fs_ops::pread_exact(in->get(), offset, bytes)) return std::nullopt;
  return bytes;
}

std::expected<void, std::error_code> remove_if_present(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);
  // A file where a parent folder should be (ENOTDIR) also means the folder is not there.
  if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
    return std::unexpected(ec);
  }
  return {};
}

namespace detail {

std::expected<void, ApplyFailure> apply_plan(const fs::path& folder, const Manifest& manifest, bool repair,
                                             ChunkFetch fetch) {
  // 1. What is installed and still present at its size.
  std::optional<Manifest> installed = load_installed_manifest(folder);
  if (installed) installed = keep_present_files(folder, std::move(*installed));

  // 2. The plan.
  const Plan plan = plan_update(installed, manifest.files, repair);

  // 3. A fresh staging folder.
  const fs::path staging = sibling_path(folder, "next");
  if (auto removed = remove_if_present(staging); !removed) return io_failure(removed.error(), "remove", staging);

  // 4. Stage every changed file; every local read happens here, before anything in the folder changes.
  std::unordered_map<std::string_view, const File*> files;
  for (const File& file : manifest.files) files.emplace(file.path, &file);
  {
    ChunkTaker taker(folder, plan, fetch);
    for (const std::string& path : plan.changed) {
      auto found = files.find(path);
      if (found == files.end()) broken_invariant("the plan writes the manifest's files");
      if (auto staged = stage_file(*found->second, under(staging, path), taker); !staged) return staged;
    }
  }

  // 5. Move in.
  for (const std::string& path : plan.changed) {
    const fs::path target = under(folder, path);
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return io_failure(ec, "create folder", target.parent_path());
    const fs::path staged = under(staging, path);
    fs::rename(staged, target, ec);
    if (ec) return io_failure(ec, "move " + staged.string() + " to", target);
  }
  if (!plan.changed.empty()) {
    for (const fs::path& touched : folders_to_flush(folder, plan.changed)) {
      if (auto synced = fs_ops::sync_folder(touched); !synced) return io_failure(synced.error(), "flush folder", touched);
    }
  }

  // 6. Remove stale files; one that is already gone is no error.
  for (const std::string& path : plan.stale) {
    const fs::path target = under(folder, path);
    std::error_code ec;
    fs::remove(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) {
      return io_failure(ec, "remove", target);
    }
  }

  // 7. Store the manifest.
  if (auto stored = store_manifest(folder, manifest); !stored) return stored;

  // 8. Drop the staging folder.
  if (auto removed = remove_if_present(staging); !removed) return io_failure(removed.error(), "remove", staging);
  return {};
}

}  // namespace detail

}  // namespace vorn_update
