/*
 * Keeps one immutable settings snapshot behind an atomic shared pointer: a replacement swaps the
 * pointer, and a reader still holding the old snapshot keeps it alive and unchanged.
 */
#include "client/client_settings.hpp"

#include <atomic>
#include <span>
#include <string_view>

#include "build_settings.hpp"
#include "vorn_embed/file.hpp"

namespace vorn_launcher::embedded {
std::span<const vorn_embed::File> client_files();
}

namespace vorn_launcher {
namespace {

std::string embedded_text(std::string_view name) {
  for (const auto& f : embedded::client_files())
    if (f.name == name) return std::string(f.text());
  // An unknown name gives empty text rather than an error.
  return {};
}

std::atomic<std::shared_ptr<const ClientSettings>>& current() {
  // Built on the first call; initialisation of a local static runs once even when several threads
  // arrive together.
  static std::atomic<std::shared_ptr<const ClientSettings>> settings{
      std::make_shared<const ClientSettings>(ClientSettings::built_in())};
  return settings;
}

}  // namespace

ClientSettings ClientSettings::built_in() {
  return {std::string(API_BASE), embedded_text("roots.pem"), embedded_text("trusted-keys.txt"),
          std::chrono::milliseconds(60000), std::chrono::milliseconds(30000)};
}

std::shared_ptr<const ClientSettings> client_settings() { return current().load(); }

void set_client_settings(ClientSettings settings) {
  current().store(std::make_shared<const ClientSettings>(std::move(settings)));
}

}  // namespace vorn_launcher
