// Input-method composition in a real window: SDL talks to a stand-in fcitx service on a private
// session bus, which turns typed keys into a composition and Return into its commit.
#include <gtest/gtest.h>

#include <cstdlib>

#include "field_window.hpp"

using vorn_launcher::field::ByteRange;
using vorn_launcher::field::Field;
using field_test::WindowRig;
using namespace std::chrono_literals;

namespace {

// A session bus of our own with the stand-in input method on it, for the life of this value.
class FakeInputMethod {
 public:
  // Every early return leaves `ready_` false, so the test's first assertion stops it; each pid is
  // stored as soon as its process runs, which lets the destructor end a half-built setup.
  FakeInputMethod() {
    auto bus = field_test::spawn({"dbus-daemon", "--session", "--nofork", "--print-address=1"});
    if (!bus) return;
    bus_pid_ = bus->pid;
    close(bus->in);
    std::string address;
    // The bus keeps running with its output open, so the address is read byte by byte up to its
    // newline; waiting for end of file would block.
    char c = 0;
    while (read(bus->out, &c, 1) == 1 && c != '\n') address += c;
    close(bus->out);
    if (address.empty()) return;
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("SDL_IM_MODULE", "fcitx", 1);
    auto im = field_test::spawn({"/usr/bin/python3", VORN_TEST_SUPPORT_DIR "/fake_ime.py"}, true);
    if (!im) return;
    im_pid_ = im->pid;
    close(im->in);
    close(im->out);
    // Blocks until the service owns its name on the bus, or fails after 5 seconds; exit status 0
    // is what makes the value ready.
    auto wait = field_test::spawn({"gdbus", "wait", "--session", "--timeout", "5", "org.freedesktop.portal.Fcitx"});
    if (!wait) return;
    close(wait->in);
    close(wait->out);
    int status = 0;
    waitpid(wait->pid, &status, 0);
    ready_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  ~FakeInputMethod() {
    // The service goes before the bus it talks to. A pid still at -1 must be skipped, because
    // kill(-1) signals every process the user may signal.
    for (pid_t pid : {im_pid_, bus_pid_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool ready() const { return ready_; }

 private:
  pid_t bus_pid_ = -1;
  pid_t im_pid_ = -1;
  bool ready_ = false;
};

TEST(FieldComposition, TypedKeysComposeUnderlinedAndReturnCommits) {
  // Declared before the rig, so the bus and the service outlive the window.
  FakeInputMethod im;
  ASSERT_TRUE(im.ready()) << "the stand-in input method is on its bus";
  WindowRig rig;
  ASSERT_TRUE(rig.read(rig.username()).last_bounds);
  rig.focus_window();
  const auto& user = [&]() -> const Field& { return rig.read(rig.username()); };
  const Field& before = user();
  rig.click_at({before.last_bounds->right() - 10, before.last_bounds->top() + 13});
  ASSERT_TRUE(rig.window().is_focused(user().focus_handle));
  rig.type("x");
  EXPECT_EQ(user().marked_range, (ByteRange{0, 1})) << "the stand-in composes every printable key";
  rig.key("Return");
  ASSERT_EQ(*user().content, "x") << "a first composition, committed";
  EXPECT_FALSE(user().marked_range);

  // The new composition starts after the committed "x", so "ni" is marked as bytes 1 to 3.
  rig.type("ni");
  ASSERT_TRUE(rig.pump_until([&] { return *user().content == "xni"; }, 3s));
  EXPECT_EQ(user().marked_range, (ByteRange{1, 3}));
  rig.settle();
  ASSERT_EQ(user().last_layout->decorations().size(), 2u);
  EXPECT_TRUE(user().last_layout->decorations()[1].underline) << "the composition is drawn underlined";

  rig.key("Return");
  // The content is already "xni" while composing, so only the vanished mark shows that the commit
  // has arrived.
  ASSERT_TRUE(rig.pump_until([&] { return !user().marked_range; }, 3s));
  EXPECT_EQ(*user().content, "xni");
  EXPECT_EQ(user().selected_range, (ByteRange{3, 3}));
  rig.settle();
  EXPECT_EQ(user().last_layout->decorations().size(), 1u);
}

}  // namespace
