// The launcher as the end-to-end tests run it: the server, its roots and the release keys come
// from the environment, and the screen it shows is written to a file whenever it changes.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "client_settings.hpp"
#include "kit/app.hpp"
#include "launcher/launcher.hpp"
#include "launcher/run_launcher.hpp"

namespace {

using namespace vorn_launcher::launcher;

std::string read_text(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string screen_text(const Launcher& l) {
  if (std::holds_alternative<screen::SelfCheck>(l.screen)) return "self-check";
  if (const auto* door = std::get_if<screen::Door>(&l.screen)) {
    return "door " + std::to_string(int(door->mode)) + (door->busy ? " busy" : "") + ": " + door->error.value_or("");
  }
  if (std::holds_alternative<screen::RecoveryCode>(l.screen)) return "recovery-code";
  return "main: " + std::get<screen::Main>(l.screen).session->username;
}

}  // namespace

int main() {
  auto settings = vorn_launcher::ClientSettings::built_in();
  if (const char* v = std::getenv("VORN_TEST_API_BASE")) settings.api_base = v;
  if (const char* v = std::getenv("VORN_TEST_ROOTS_FILE")) settings.root_certs = read_text(v);
  if (const char* v = std::getenv("VORN_TEST_KEYS_FILE")) settings.trusted_keys = read_text(v);
  vorn_launcher::set_client_settings(std::move(settings));
  const char* report = std::getenv("VORN_TEST_SCREEN_FILE");
  return vorn_launcher::run_launcher([report](kit::App& app, const kit::Entity<Launcher>& root) {
    if (!report) return;
    app.executor()
        .every(std::chrono::milliseconds(20),
               [&app, weak = root.downgrade(), path = std::filesystem::path(report), last = std::string()]() mutable {
                 auto strong = weak.upgrade();
                 if (!strong) return false;
                 std::string now = screen_text(strong->read(app));
                 if (now != last) {
                   const auto temp = path.string() + ".tmp";
                   std::ofstream(temp, std::ios::binary | std::ios::trunc) << now;
                   std::filesystem::rename(temp, path);
                   last = std::move(now);
                 }
                 return true;
               })
        .detach();
  });
}
