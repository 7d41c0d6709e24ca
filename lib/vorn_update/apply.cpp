#include "vorn_update/apply.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "vorn_update/crypto.hpp"
#include "vorn_update/fs_ops.hpp"
#include "vorn_update/plan.hpp"
#include "vorn_update/unicode.hpp"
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

fs::path under(const fs::path& folder, std::string_view path) { return folder / fs_ops::from_utf8(path); }

fs::path folder_of(const fs::path& path) {
  fs::path parent = path.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

std::unexpected<detail::ApplyFailure> io_failure(std::error_code code, std::string_view what, const fs::path& path) {
  std::string text(what);
  text += ' ';
  text += fs_ops::to_utf8(path);
  return std::unexpected(detail::ApplyFailure{detail::ApplyFailure::Kind::Io, IoError{code, std::move(text)}});
}

std::unexpected<detail::ApplyFailure> failure(detail::ApplyFailure::Kind kind) {
  return std::unexpected(detail::ApplyFailure{kind, {}});
}

// Some 700,000 chunk entries, far above any real manifest; a bigger file, like anything that is
// not a regular file, counts as unreadable.
constexpr std::uint64_t kManifestLimit = 64ull << 20;

std::optional<Manifest> read_manifest_file(const fs::path& path, bool need_run) {
  auto text = fs_ops::read_regular(path, kManifestLimit);
  if (!text) return std::nullopt;
  auto manifest = parse_manifest(*text);
  if (!manifest) return std::nullopt;
  if (need_run ? !validate_manifest(*manifest) : !validate_files(manifest->files)) return std::nullopt;
  return std::move(*manifest);
}

bool holds(std::span<const std::uint8_t> bytes, const Chunk& chunk) {
  return bytes.size() == chunk.size && blake3(bytes) == chunk.hash;
}

void release(std::vector<std::uint8_t>& bytes) { std::vector<std::uint8_t>().swap(bytes); }

// Whether folder/path holds exactly this version of the file: its bytes, chunk by chunk, and the
// mode that staging gives it. Reads in bounded pieces.
bool holds_version(const fs::path& folder, const File& file) {
  auto in = fs_ops::open_read(under(folder, file.path));
  if (!in) return false;
  auto st = fs_ops::info(in->get());
  if (!st || !st->regular || st->size != file.size || (st->has_mode && st->executable != file.executable)) return false;
  std::vector<std::uint8_t> block;
  std::uint64_t offset = 0;
  for (const Chunk& chunk : file.chunks) {
    Blake3Hasher hasher;
    for (std::uint32_t done = 0; done < chunk.size;) {
      block.resize(std::min<std::uint32_t>(chunk.size - done, 1u << 20));
      if (!fs_ops::pread_exact(in->get(), offset, block)) return false;
      hasher.update(block);
      done += static_cast<std::uint32_t>(block.size());
      offset += block.size();
    }
    if (hasher.finalize() != chunk.hash) return false;
  }
  return true;
}

// What the folder holds after an apply that recorded its intent and then stopped anywhere: where
// the intent and the installed manifest agree, or the intent has no file, the installed file as
// listed; everywhere else the version that the disk really holds, or nothing when it holds
// neither. Files that only the intent lists come last, so they are stale unless wanted again.
Manifest reconcile(const fs::path& folder, const std::optional<Manifest>& installed, const Manifest& intent) {
  Manifest held = installed ? *installed : intent;
  held.files.clear();
  std::unordered_map<std::string_view, const File*> intended;
  for (const File& file : intent.files) intended.emplace(file.path, &file);
  std::unordered_set<std::string> lowered;  // the record must stay valid
  auto add = [&](const File& file) {
    if (lowered.insert(unicode_lowercase(file.path)).second) held.files.push_back(file);
  };
  std::unordered_set<std::string_view> listed;
  if (installed) {
    for (const File& file : installed->files) {
      listed.insert(file.path);
      auto other = intended.find(file.path);
      if (other == intended.end() || *other->second == file) {
        add(file);
      } else if (holds_version(folder, file)) {
        add(file);
      } else if (holds_version(folder, *other->second)) {
        add(*other->second);
      }
    }
  }
  for (const File& file : intent.files) {
    if (!listed.contains(file.path) && holds_version(folder, file)) add(file);
  }
  return held;
}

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
      fs_ops::advise_sequential(file_.get());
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

// The staging folder, made by this run and reached only through its descriptor, so a link put
// in its place or inside it is never followed.
class Staging {
 public:
  static std::expected<Staging, detail::ApplyFailure> create(const fs::path& path) {
    // A first install may be the first thing under its parent (the game folder of a new data root).
    // A bare relative name such as "game.next" has no parent in its path: it is the current folder.
    const fs::path parent = folder_of(path);
    if (auto parents = fs_ops::create_folders(parent); !parents) return io_failure(parents.error(), "create folder", parent);
    if (auto made = fs_ops::make_folder(path); !made) return io_failure(made.error(), "create folder", path);
    auto fd = fs_ops::open_folder_nofollow(path);
    if (!fd) return io_failure(fd.error(), "open folder", path);
    return Staging(path, std::move(*fd));
  }

  const fs::path& path() const { return path_; }
  fs_ops::Native fd() const { return fd_.get(); }
  void close() { fd_ = {}; }

  // The folder that holds the manifest path's last component, and that component.
  struct Place {
    fs_ops::UniqueFd folder;  // invalid: the staging folder itself
    std::string name;
    fs_ops::Native fd(const Staging& staging) const { return folder.valid() ? folder.get() : staging.fd(); }
  };
  std::expected<Place, detail::ApplyFailure> place(std::string_view path, bool create) const {
    Place place;
    std::size_t start = 0;
    for (std::size_t slash; (slash = path.find('/', start)) != std::string_view::npos; start = slash + 1) {
      const std::string part(path.substr(start, slash - start));
      auto inner = fs_ops::open_folder_at(place.fd(*this), part.c_str(), create);
      if (!inner) return io_failure(inner.error(), create ? "create folder" : "open folder", under(path_, path.substr(0, slash)));
      place.folder = std::move(*inner);
    }
    place.name = path.substr(start);
    if (place.name.empty()) broken_invariant("a file is in a folder");
    return place;
  }

 private:
  Staging(fs::path path, fs_ops::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  fs::path path_;
  fs_ops::UniqueFd fd_;
};

std::expected<void, detail::ApplyFailure> stage_file(const File& file, const Staging& staging, ChunkTaker& taker) {
  const fs::path staged = under(staging.path(), file.path);
  auto place = staging.place(file.path, true);
  if (!place) return std::unexpected(std::move(place.error()));
  auto out = fs_ops::create_new_at(place->fd(staging), place->name.c_str());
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

std::expected<void, detail::ApplyFailure> write_durably(fs_ops::UniqueFd& out, const std::string& text,
                                                        const fs::path& path) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  if (auto written = fs_ops::write_all(out.get(), bytes); !written) return io_failure(written.error(), "write", path);
  if (auto synced = fs_ops::sync(out.get()); !synced) return io_failure(synced.error(), "flush", path);
  return {};
}

std::expected<void, detail::ApplyFailure> flush_folder(const fs::path& folder) {
  if (auto synced = fs_ops::sync_folder(folder); !synced) return io_failure(synced.error(), "flush folder", folder);
  return {};
}

// Every folder from the install folder's parent down to each moved-in file's folder: they hold
// the new names (and the folders created for them). They are flushed once, after all renames and
// before the manifest that claims the new files is stored.
std::set<fs::path> folders_to_flush(const fs::path& folder, const std::vector<std::string>& changed) {
  std::set<fs::path> folders{folder_of(folder), folder};
  for (const std::string& path : changed) {
    fs::path current = folder;
    const fs::path relative = fs_ops::from_utf8(path);
    for (auto part = relative.begin(); part != relative.end(); ++part) {
      if (std::next(part) == relative.end()) break;
      current /= *part;
      folders.insert(current);
    }
  }
  return folders;
}

// The three names beside the install folder.
struct Beside {
  fs::path installed, intent, staging, parent;
  explicit Beside(const fs::path& folder)
      : installed(sibling_path(folder, "json")),
        intent(sibling_path(folder, "json.next")),
        staging(sibling_path(folder, "next")),
        parent(folder_of(installed)) {}
};

// Makes the installed manifest say what reconcile found and drops the earlier intent, before this
// run records its own: the earlier intent's files stay known until the record covers them.
std::expected<void, detail::ApplyFailure> settle(const Beside& beside, const Staging& staging, const Manifest& held,
                                                 const std::optional<Manifest>& installed) {
  if (!installed || !(*installed == held)) {
    constexpr const char* kName = "installed";  // staging is still empty, so no staged file clashes
    const fs::path temporary = staging.path() / kName;
    auto out = fs_ops::create_new_at(staging.fd(), kName);
    if (!out) return io_failure(out.error(), "create", temporary);
    if (auto written = write_durably(*out, write_manifest_json(held), temporary); !written) return written;
    if (auto closed = out->close(); !closed) return io_failure(closed.error(), "close", temporary);
    if (auto moved = fs_ops::rename_into(staging.fd(), kName, beside.installed); !moved) {
      return io_failure(moved.error(), "rename " + fs_ops::to_utf8(temporary) + " to", beside.installed);
    }
    if (auto flushed = flush_folder(beside.parent); !flushed) return flushed;
  }
  if (auto removed = fs_ops::remove_name(beside.intent); !removed && removed.error() != std::errc::no_such_file_or_directory) {
    return io_failure(removed.error(), "remove", beside.intent);
  }
  return flush_folder(beside.parent);
}

// The new manifest, flushed under the temporary manifest's name before anything moves in: if the
// run stops from here on, the next run knows which paths may hold this release's files.
std::expected<fs_ops::UniqueFd, detail::ApplyFailure> record_intent(const Beside& beside, const Manifest& manifest) {
  auto out = fs_ops::replace_with_new(beside.intent);
  if (!out) return io_failure(out.error(), "create", beside.intent);
  if (auto written = write_durably(*out, write_manifest_json(manifest), beside.intent); !written) {
    return std::unexpected(std::move(written.error()));
  }
  if (auto flushed = flush_folder(beside.parent); !flushed) return std::unexpected(std::move(flushed.error()));
  return std::move(*out);
}

}  // namespace

fs::path sibling_path(const fs::path& folder, std::string_view suffix) {
  fs::path base = folder;
  if (!base.empty() && !base.has_filename()) base = base.parent_path();  // a trailing '/'
  const fs::path name = base.filename();
  if (name.empty() || name == "." || name == "..") broken_invariant("the install folder has a name");
  fs::path::string_type sibling = name.native();
  sibling += '.';
  sibling.append(suffix.begin(), suffix.end());  // the suffixes are ASCII
  return base.replace_filename(sibling);
}

std::optional<Manifest> load_installed_manifest(const fs::path& folder) {
  return read_manifest_file(sibling_path(folder, "json"), true);
}

Manifest keep_present_files(const fs::path& folder, Manifest manifest) {
  std::erase_if(manifest.files, [&](const File& file) {
    auto st = fs_ops::stat(under(folder, file.path));
    return !st || !st->regular || st->size != file.size;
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

std::expected<void, std::error_code> remove_if_present(const fs::path& folder) { return fs_ops::remove_tree(folder); }

namespace detail {

std::expected<void, ApplyFailure> apply_plan(const fs::path& folder, const Manifest& manifest, bool repair,
                                             ChunkFetch fetch) {
  const Beside beside(folder);

  // 1. What is installed and still present at its size. The installed manifest's run file is not
  // needed here: a record settled after a stopped run may lack it and still list what is there.
  const std::optional<Manifest> installed = read_manifest_file(beside.installed, false);
  const std::optional<Manifest> intent = read_manifest_file(beside.intent, false);
  std::optional<Manifest> held = installed;
  if (intent) held = reconcile(folder, installed, *intent);
  std::optional<Manifest> present;
  if (held) present = keep_present_files(folder, *held);

  // 2. The plan.
  const Plan plan = plan_update(present, manifest.files, repair);

  // 3. A fresh staging folder, then the earlier run's intent folded into the record.
  if (auto removed = remove_if_present(beside.staging); !removed) {
    return io_failure(removed.error(), "remove", beside.staging);
  }
  auto staging = Staging::create(beside.staging);
  if (!staging) return std::unexpected(std::move(staging.error()));
  if (intent) {
    if (auto settled = settle(beside, *staging, *held, installed); !settled) return settled;
  }

  // 4. Stage every changed file; every local read happens here, before anything in the folder changes.
  std::unordered_map<std::string_view, const File*> files;
  for (const File& file : manifest.files) files.emplace(file.path, &file);
  {
    ChunkTaker taker(folder, plan, fetch);
    for (const std::string& path : plan.changed) {
      auto found = files.find(path);
      if (found == files.end()) broken_invariant("the plan writes the manifest's files");
      if (auto staged = stage_file(*found->second, *staging, taker); !staged) return staged;
    }
  }
  auto intent_file = record_intent(beside, manifest);
  if (!intent_file) return std::unexpected(std::move(intent_file.error()));

  // 5. Move in.
  for (const std::string& path : plan.changed) {
    const fs::path target = under(folder, path);
    if (auto made = fs_ops::create_folders(target.parent_path()); !made) {
      return io_failure(made.error(), "create folder", target.parent_path());
    }
    auto place = staging->place(path, false);
    if (!place) return std::unexpected(std::move(place.error()));
    if (auto moved = fs_ops::rename_into(place->fd(*staging), place->name.c_str(), target); !moved) {
      return io_failure(moved.error(), "move " + fs_ops::to_utf8(under(beside.staging, path)) + " to", target);
    }
  }
  if (!plan.changed.empty()) {
    for (const fs::path& touched : folders_to_flush(folder, plan.changed)) {
      if (auto flushed = flush_folder(touched); !flushed) return flushed;
    }
  }

  // 6. Remove stale files; one that is already gone is no error. Their folders are flushed so
  // that a removed file cannot come back after a power loss.
  std::set<fs::path> emptied;
  for (const std::string& path : plan.stale) {
    const fs::path target = under(folder, path);
    auto removed = fs_ops::remove_name(target);
    if (removed) {
      emptied.insert(folder_of(target));
    } else if (removed.error() != std::errc::no_such_file_or_directory && removed.error() != std::errc::not_a_directory) {
      return io_failure(removed.error(), "remove", target);
    }
  }
  for (const fs::path& touched : emptied) {
    if (auto flushed = flush_folder(touched); !flushed) return flushed;
  }

  // 7. Store the manifest: the recorded intent becomes the installed manifest. Should another
  // program have put something in its place meanwhile, that goes again and the intent is recorded
  // anew, so the installed manifest is never anything but this run's own file.
  if (auto moved = fs_ops::rename(beside.intent, beside.installed); !moved) {
    return io_failure(moved.error(), "rename " + fs_ops::to_utf8(beside.intent) + " to", beside.installed);
  }
  if (!fs_ops::is_same_file(intent_file->get(), beside.installed)) {
    if (auto removed = fs_ops::remove_name(beside.installed); !removed) {
      return io_failure(removed.error(), "remove", beside.installed);
    }
    if (auto again = record_intent(beside, manifest); !again) return std::unexpected(std::move(again.error()));
    return io_failure(std::make_error_code(std::errc::operation_not_permitted), "store: replaced meanwhile",
                      beside.intent);
  }
  if (auto closed = intent_file->close(); !closed) return io_failure(closed.error(), "close", beside.intent);
  if (auto flushed = flush_folder(beside.parent); !flushed) return flushed;

  // 8. Drop the staging folder.
  staging->close();  // its descriptor first
  if (auto removed = remove_if_present(beside.staging); !removed) {
    return io_failure(removed.error(), "remove", beside.staging);
  }
  return {};
}

}  // namespace detail

}  // namespace vorn_update
