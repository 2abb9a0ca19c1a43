// qiv-talvor-launcher: keeps the installation current, shows the portal's
// news and offers, and starts the game.
#include "launcher/launcher_screen.h"

int main(int argc, char** argv) { return launcher_run(argc, argv); }
