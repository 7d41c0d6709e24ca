// A release of random files published on a local studio server, an account on it, and the client
// settings that reach it: the world of the benchmarks that install a game.
//
//   VORN_BENCH_GAME_MIB    release size in MiB, in files of 8 MiB (at least 8)
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "client/client_settings.hpp"
#include "client/signed_fetch.hpp"
#include "launcher/form.hpp"
#include "assets.hpp"
#include "launcher/jobs.hpp"
#include "launcher_harness.hpp"
#include "support/studio_server.hpp"

namespace vorn_bench {

struct InstallWorld {
  vorn_test::StudioServer server;
  std::filesystem::path root;
  vorn_launcher::launcher::Session session;
  vorn_update::Manifest release;
  std::uint64_t bytes = 0;

  // `tag` names the temporary folder and the account; `default_mib` is the size without the setting.
  InstallWorld(const std::string& tag, long default_mib) {
    namespace fs = std::filesystem;
    namespace L = vorn_launcher::launcher;
    root = fs::temp_directory_path() / ("vorn-" + tag + "-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "release");
    const char* mib_text = std::getenv("VORN_BENCH_GAME_MIB");
    const long mib = mib_text ? std::max(8L, std::atol(mib_text)) : default_mib;
    // Random words: chunks as incompressible as a real game's packed data.
    std::mt19937_64 gen(7);
    std::vector<std::uint64_t> words(8 * 1048576 / 8);
    for (long i = 0; i < mib / 8; ++i) {
      for (auto& w : words) w = gen();
      std::ofstream(root / "release" / ("pack" + std::to_string(i) + ".bin"), std::ios::binary)
          .write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * 8));
    }
    std::ofstream(root / "release" / "run.sh") << "#!/bin/sh\n";
    fs::permissions(root / "release" / "run.sh", fs::perms(0755));
    const auto run = server.publish(root / "release", "game/main", "1.0", 1, "run.sh");
    if (run.status != 0) throw std::runtime_error(run.output);
    fs::remove_all(root / "release");

    auto s = vorn_launcher::ClientSettings::built_in();
    s.api_base = server.base_url();
    std::ifstream ca(server.ca_pem_path());
    s.root_certs.assign(std::istreambuf_iterator<char>(ca), {});
    s.trusted_keys = server.public_key_line() + "\n";
    vorn_launcher::set_client_settings(std::move(s));
    ::setenv("LOCALAPPDATA", (root / "data").c_str(), 1);

    auto made = L::send_account_request({tag + std::to_string(::getpid()), "correct horse battery staple", ""},
                                        L::FormMode::CreateAccount);
    session = std::get<L::account_outcome::SignedIn>(made).session;
    auto m = vorn_launcher::fetch_signed_manifest(vorn_update::Product::game(*vorn_update::Edition::parse("main")),
                                                  session.session_token, std::nullopt);
    if (!m) throw std::runtime_error("no release");
    release = *m;
    for (const auto& f : release.files) bytes += f.size;
  }
  ~InstallWorld() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  InstallWorld(const InstallWorld&) = delete;
  InstallWorld& operator=(const InstallWorld&) = delete;
};

// The launcher's window whose update check finds the world's release on offer, past its
// start-up check; nullptr when no window opens.
inline std::unique_ptr<launcher_test::LauncherHarness> open_offering(const InstallWorld& w) {
  namespace L = vorn_launcher::launcher;
  auto recorder = std::make_shared<launcher_test::Recorder>();
  recorder->check_reply = L::UpdateCheck{std::vector<L::Listed>{{"main", "Vorn", true}}, "main", std::nullopt,
                                         L::release_lookup::Found{w.release}};
  auto h = launcher_test::LauncherHarness::open(recorder, std::nullopt);
  if (!h) return nullptr;
  h->app().set_asset_source(std::make_shared<vorn_launcher::assets::EmbeddedAssets>());
  h->left_self_check();
  return h;
}

}  // namespace vorn_bench
