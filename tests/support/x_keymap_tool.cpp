// kit-test-keymap TEXT: gives TEXT's characters keys of their own on the X display (x_keymap.hpp)
// for Windows test programs under Wine, which cannot talk to the X server themselves.
#include "x_keymap.hpp"

int main(int argc, char** argv) {
  return argc == 2 && kit_test::map_characters_to_keys(argv[1], kit_test::SpareKeys::LowVendorKeys) ? 0 : 1;
}
