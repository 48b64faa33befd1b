// A second program for the serial device's tests: opens the device named on its command line
// as the program would, prints "held" or why it could not, and holds the device until its
// standard input closes or it is killed.
#include "platform/SerialDevice.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DEVICE\n", argv[0]);
        return 2;
    }
    vandrel::SerialDevice device;
    if (!device.Open(argv[1])) {
        std::printf("%s\n", device.Error().Text().c_str());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char byte = 0;
    while (::read(STDIN_FILENO, &byte, 1) > 0) {
    }
    return 0;
}
