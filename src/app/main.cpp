/*
 * Passes the command line to RunProgram and returns its status.
 */
#include "app/Program.h"

int main(int argc, char** argv)
{
    return vandrel::RunProgram(argc, argv);
}
