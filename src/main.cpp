// The executable: everything lives in the library; this only enters it.
#include "app/entry.h"

int main(int argc, char** argv) { return orvane::app::cli_main(argc, argv); }
