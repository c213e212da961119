/*
 * Passes the command line to RunMain and returns its result.
 */
#include "driver/run_driver.h"

int main(int argc, char** argv) { return tarvinex::RunMain(argc, argv); }
