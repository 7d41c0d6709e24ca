/*
 * Starts the app with the embedded assets and the server-backed jobs, then returns the loop's exit
 * status once it ends.
 */
#include "launcher/run_launcher.hpp"

#include <memory>

#include "assets.hpp"
#include "kit/app.hpp"
#include "launcher/jobs.hpp"
#include "launcher/start_app.hpp"
#include "platform/platform.hpp"

namespace vorn_launcher {

int run_launcher(std::function<void(kit::App&, const kit::Entity<launcher::Launcher>&)> started) {
  auto ended = kit::App::run([&](kit::App& app) {
    app.set_asset_source(std::make_shared<assets::EmbeddedAssets>());
    auto root = start_app(app, LaunchParts{std::nullopt, launcher::server_jobs(), platform::vorn_folder()});
    if (started) started(app, root);
  });
  // Without a working video system there is no window to open.
  if (!ended) fatal_stop("the launcher's window opens", ended.error());
  // fatal_stop ends the process, so `ended` holds a value whenever this line is reached.
  return *ended;
}

}  // namespace vorn_launcher
