/*
 * Hands the command line to `runProgram` and returns its status.
 */
#include "App/Program.h"

int main(int argc, char **argv)
{
    return quorvel::runProgram(argc, argv);
}
