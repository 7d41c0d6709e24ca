// Input-method composition end to end: a stand-in input-method service on the session bus
// (tests/support/fake_ime.py), SDL talking to it as fcitx, xdotool typing, and the window turning
// SDL's editing and text events into the handler's replace-and-mark and replace calls.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "kit/div.hpp"
#include "kit_window_harness.hpp"
#include "xdotool.hpp"

using kit::AnyElement;
using kit::App;
using kit::Window;

namespace {

// Holds no text of its own: it writes the calls that change text to the test's log and keeps the
// marked range where the test owns it. Both are reached through pointers because a new handler is
// made at each paint, and the composition has to survive that.
class ComposingHandler : public kit::InputHandler {
 public:
  explicit ComposingHandler(std::vector<std::string>* log, std::optional<kit::Utf16Range>* marked)
      : log_(log), marked_(marked) {}
  kit::Utf16Selection selected_text_range() override { return {}; }
  std::optional<kit::Utf16Range> marked_text_range() override { return *marked_; }
  std::optional<std::string> text_for_range(kit::Utf16Range, kit::Utf16Range&) override { return ""; }
  void replace_text_in_range(std::optional<kit::Utf16Range>, const std::string& text) override {
    log_->push_back("insert:" + text);
    // A commit ends the composition, so nothing is marked afterwards.
    marked_->reset();
  }
  void replace_and_mark_text_in_range(std::optional<kit::Utf16Range>, const std::string& text,
                                      std::optional<kit::Utf16Range> sel) override {
    std::string s = sel ? std::to_string(sel->start) + "-" + std::to_string(sel->end) : "none";
    log_->push_back("mark:" + text + "@" + s);
    // Empty text cancels the composition. Otherwise the mark covers all of the new text; its size
    // in bytes equals its UTF-16 length for the ASCII typed here.
    if (text.empty()) marked_->reset();
    else *marked_ = kit::Utf16Range{0, text.size()};
  }
  void unmark_text() override { marked_->reset(); }
  // Returning the element's own bounds makes the rectangle sent to the input method predictable.
  std::optional<kit::Bounds> bounds_for_range(kit::Utf16Range, kit::Bounds b) override { return b; }
  std::optional<std::size_t> character_index_for_point(kit::Point) override { return std::nullopt; }

 private:
  std::vector<std::string>* log_;
  std::optional<kit::Utf16Range>* marked_;
};

// A fixed 40 x 40 element that registers a fresh handler for its focus handle whenever it is
// painted.
class Sink : public kit::Element {
 public:
  Sink(kit::FocusHandle h, std::vector<std::string>* log, std::optional<kit::Utf16Range>* marked)
      : handle_(h), log_(log), marked_(marked) {}
  kit::LayoutId request_layout(Window& w, App&) override {
    kit::Style s;
    s.width = s.height = kit::Length::px(40);
    return w.request_layout(s, {});
  }
  void paint(kit::Bounds, Window& w, App&) override {
    w.handle_input(handle_, std::make_unique<ComposingHandler>(log_, marked_));
  }

 private:
  kit::FocusHandle handle_;
  std::vector<std::string>* log_;
  std::optional<kit::Utf16Range>* marked_;
};

// Starts the input-method service, waits for its name on the bus and only then opens a window that
// uses it. Needs a display, a session bus, python3, gdbus and xdotool.
class CompositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    ime_ = fork();
    if (ime_ == 0) {
      // The service's standard output becomes the pipe, from which ime_output reads later.
      dup2(out[1], STDOUT_FILENO);
      close(out[0]);
      close(out[1]);
      std::string script = std::string(VORN_TEST_SUPPORT_DIR) + "/fake_ime.py";
      execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit leaves without running the exit handlers copied from
      // the test process.
      _exit(127);
    }
    ASSERT_GT(ime_, 0);
    // The parent must give up its write end, or reading to the end of the pipe would never finish.
    close(out[1]);
    ime_log_ = fdopen(out[0], "r");
    ASSERT_EQ(std::system("gdbus wait --session --timeout 10 org.freedesktop.portal.Fcitx"), 0)
        << "the input-method stand-in did not come up (needs a session bus)";
    // Set before the window opens, so that SDL finds it when it chooses an input method.
    setenv("SDL_IM_MODULE", "fcitx", 1);
    h_ = kit_test::Harness::open("kit composition test", [](Window&, App&) { return AnyElement(kit::div()); });
    ASSERT_TRUE(h_);
    auto wid = kit_test::find_window("kit composition test");
    ASSERT_TRUE(wid);
    // xdotool types into whichever window has the focus, so both the window system and the kit
    // window must agree on it before a test begins.
    ASSERT_TRUE(kit_test::xdotool("windowfocus --sync " + *wid));
    ASSERT_TRUE(h_->pump_until([&] { return h_->window().is_active(); }));
  }
  void TearDown() override {
    h_.reset();
    // ime_ is -1 after a failed fork or once ime_output has stopped the service. The check
    // matters, since kill with -1 would signal every process this user may signal.
    if (ime_ > 0) {
      kill(ime_, SIGTERM);
      waitpid(ime_, nullptr, 0);
    }
    if (ime_log_) fclose(ime_log_);
  }
  // Everything the input-method stand-in printed; stops it first, so the output is complete.
  std::string ime_output() {
    if (ime_ > 0) {
      kill(ime_, SIGTERM);
      waitpid(ime_, nullptr, 0);
      // Keeps TearDown from signalling a process id that has already been reaped.
      ime_ = -1;
    }
    std::string text;
    char buf[512];
    while (ime_log_ && std::fgets(buf, sizeof buf, ime_log_)) text += buf;
    return text;
  }
  pid_t ime_ = -1;
  // A focused sink element at (left, top) that logs what its input handler is told.
  void show_focused_sink(float left, float top) {
    kit::FocusHandle handle = h_->app().new_focus_handle();
    h_->window().focus(handle);
    auto* lp = &log;
    auto* mp = &marked;
    h_->set_render([handle, lp, mp, left, top](Window&, App&) {
      return AnyElement(kit::div().size_full().child(
          kit::div().absolute().left(left).top(top).track_focus(handle).child(Sink(handle, lp, mp))));
    });
    // Gives the window time to paint, which is when the sink registers its handler; keys typed
    // earlier would find none.
    h_->pump(std::chrono::milliseconds(200));
  }

  std::vector<std::string> log;
  std::optional<kit::Utf16Range> marked;
  FILE* ime_log_ = nullptr;
  std::unique_ptr<kit_test::Harness> h_;
};

TEST_F(CompositionTest, PreeditUpdatesMarkTextAndTheCommitReplacesIt) {
  show_focused_sink(200, 150);
  ASSERT_TRUE(h_->run_while_pumping([] { return kit_test::xdotool("type --delay 60 ni"); }));
  // Both updates must be in before Return is sent, so that the commit applies to the full "ni".
  ASSERT_TRUE(h_->pump_until([&] { return log.size() >= 2; }));
  ASSERT_TRUE(h_->run_while_pumping([] { return kit_test::xdotool("key Return"); }));
  ASSERT_TRUE(h_->pump_until([&] { return log.size() >= 3; }));
  // Waits a little longer so that an unwanted extra call would show up in the log.
  h_->pump(std::chrono::milliseconds(200));
  // SDL reports the preedit selected from its start to the input method's cursor; the empty
  // editing event after the commit finds nothing marked and calls nothing.
  EXPECT_EQ(log, (std::vector<std::string>{"mark:n@0-1", "mark:ni@0-2", "insert:ni"}));

  // The input method was told where the selection is: the handler's bounds for it (the 40 x 40
  // element at 200, 150), on the screen.
  kit::Point origin = h_->window().bounds().origin;
  std::string want = "SetCursorRect " + std::to_string(int(origin.x) + 200) + " " + std::to_string(int(origin.y) + 150) +
                     " 40 40";
  // Reading the output stops the service, so this has to come after all typing.
  EXPECT_NE(ime_output().find(want), std::string::npos) << "no " << want;
}

TEST_F(CompositionTest, ACompositionLongerThanAnEventHoldsArrivesWhole) {
  show_focused_sink(0, 0);
  const std::string word = "abcdefghijklmnopqrstuvwxyzabcdefghijklmn";  // 40 bytes
  ASSERT_TRUE(h_->run_while_pumping([&] { return kit_test::xdotool("type --delay 20 " + word); }));
  // Intermediate updates are not checked: only the last one must hold the full word, with the
  // selection running from 0 to 40.
  ASSERT_TRUE(h_->pump_until([&] { return !log.empty() && log.back() == "mark:" + word + "@0-40"; }))
      << (log.empty() ? "nothing" : log.back());
  ASSERT_TRUE(h_->run_while_pumping([] { return kit_test::xdotool("key Return"); }));
  std::string committed;
  ASSERT_TRUE(h_->pump_until([&] {
    // The commit may arrive as several inserts, so their texts are joined. Each poll reads the log
    // from its start, so the sum has to start empty too.
    committed.clear();
    for (const std::string& e : log)
      if (e.rfind("insert:", 0) == 0) committed += e.substr(7);
    return committed == word;
  })) << committed;
}

}  // namespace
