#pragma once

#include <exception>
#include <memory>
#include <string>

namespace vandrel {

// The errors that travel up to the application's default error report. The program raises
// nothing of its own beyond these: text that is not a number, a file that cannot be read, and
// a list asked for a line it does not have.
//
// Their messages quote texts of the program, which may hold NULs (a Pod's reply, a typed port
// number). what() hands the message on as a C string, which ends at the first NUL; Message()
// is the whole of it.
class Error : public std::exception
{
public:
    explicit Error(const std::string& message)
        : message_(std::make_shared<const std::string>(message))
    {}
    explicit Error(const char* message) : Error(std::string(message)) {}

    const char* what() const noexcept override { return message_->c_str(); }
    const std::string& Message() const noexcept { return *message_; }

private:
    // Shared, so that copying the error (as throwing does) cannot fail.
    std::shared_ptr<const std::string> message_;
};

class ConversionError : public Error
{
public:
    using Error::Error;
};

// A field of a HEX record that is not hexadecimal: the file's fault, not the Pod's, for a
// caller that must tell the two apart. Everything else treats it as the conversion error it is.
class RecordFieldError : public ConversionError
{
public:
    using ConversionError::ConversionError;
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
