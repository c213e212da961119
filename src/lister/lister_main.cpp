/*
 * Passes the command line to RunLister and returns its result as exit status.
 */
#include "lister/tree_lister.h"

int main(int argc, char** argv) { return tarvinex::RunLister(argc, argv); }
