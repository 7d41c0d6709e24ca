// The Vorn launcher.
#include "launcher/run_launcher.hpp"

int main() { return vorn_launcher::run_launcher(); }
