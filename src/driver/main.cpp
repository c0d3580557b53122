#include "driver/run.h"

int main(int argc, char** argv) { snstamp::Main(argc, argv); }
