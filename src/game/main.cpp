/*
 * Hands the arguments and run_headless to app_main, returning its result.
 */
#include "game/app.h"
#include "headless/headless.h"

int main(int argc, char** argv) { return app_main(argc, argv, run_headless); }
