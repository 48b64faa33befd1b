#pragma once

#include <stdexcept>
#include <string>

namespace vandrel {

// The errors that travel up to the application's default error report. The program raises
// nothing of its own beyond these: text that is not a number, a file that cannot be read, and
// a list asked for a line it does not have.
class Error : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

class ConversionError : public Error
{
public:
    using Error::Error;
};

class FileError : public Error
{
public:
    using Error::Error;
};

class RangeError : public Error
{
public:
    using Error::Error;
};

} // namespace vandrel
