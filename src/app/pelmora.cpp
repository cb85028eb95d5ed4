/*
 * Hands the command line to pelmora_main, whose result becomes the exit code.
 */
#include "main/main.h"

int main(int argc, char** argv) { return pelmora_main(argc, argv); }
