// A Windows test under Wine changes the X server's keyboard through a host program of its own
// (x_keymap_tool.cpp, the same code as the Linux side), since Wine reads the keys off that server.
#include <string>

#include "host_shell.hpp"
#include "x_keymap.hpp"

namespace kit_test {

bool map_characters_to_keys(std::string_view utf8, SpareKeys) {
  std::string quoted = "'";
  for (char c : utf8) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  quoted += "'";
  return host_shell(std::string(KIT_TEST_KEYMAP_TOOL) + " " + quoted) == 0;
}

}  // namespace kit_test
