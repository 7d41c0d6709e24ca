// A program for the exit test: it opens a window, starts a blocking job that sits inside a
// libcurl HTTPS request to the port in argv[1] (a socket that accepts and never answers), and
// quits once the job is under way. Its exit status is the test's result.
#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>

#include "kit/app.hpp"
#include "kit/div.hpp"
#include "kit/window.hpp"

namespace {

struct Root {
  kit::AnyElement render(kit::Window&, kit::Context<Root>&) { return kit::AnyElement(kit::div().size_full()); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string url = std::string("https://127.0.0.1:") + argv[1] + "/";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto status = kit::App::run([&](kit::App& app) {
    auto window = app.open_window({.title = "kit quit test"}, [](kit::Window&, kit::App& a) {
      return kit::any_view<Root, kit::AnyElement>(a.new_entity<Root>([](kit::Context<Root>&) { return Root{}; }));
    });
    if (!window) {
      std::fprintf(stderr, "no window: %s\n", window.error().c_str());
      app.quit();
      return;
    }
    app.spawn_blocking([url, started] {
         CURL* curl = curl_easy_init();
         curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
         curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
         started->store(true);
         const CURLcode rc = curl_easy_perform(curl);  // blocks: the peer never answers
         curl_easy_cleanup(curl);
         return int(rc);
       })
        .detach();
    // Quit once the job is inside its request (the test sees the connection first).
    app.executor()
        .every(std::chrono::milliseconds(50),
               [&app, started, turns = 0]() mutable {
                 if (!started->load() || ++turns < 6) return true;
                 app.quit();
                 return false;
               })
        .detach();
  });
  if (!status) {
    std::fprintf(stderr, "the app cannot start: %s\n", status.error().c_str());
    return 3;
  }
  return *status;
}
