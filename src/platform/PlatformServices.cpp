/*
 * Turns the exception being handled into an error box: it is rethrown to find its type, then its
 * message is punctuated and shown through Platform().
 */
#include "platform/PlatformServices.h"

#include "common/Errors.h"

namespace vandrel {

std::string DefaultErrorReportText(const std::string& message)
{
    // Unsigned, so a final UTF-8 byte (128 or above) also gets the stop; "Done!" stays, as '!' is
    // 33 and '.' 46.
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + '.';
    return message;
}

void ReportError(const std::exception& error)
{
    // Our own errors carry their message whole, NULs included; what() would end at the first.
    const auto* ours = dynamic_cast<const Error*>(&error);
    const std::string message = ours != nullptr ? ours->Message() : std::string(error.what());
    Platform().ShowMessage({DefaultErrorReportText(message), "Vandrel", MessageIcon::Error,
                            BoxOwner::Application, false});
}

void ReportCurrentException()
{
    try {
        // Needs an exception in flight: outside a catch block this calls std::terminate.
        throw;
    } catch (const std::exception& error) {
        ReportError(error);
    } catch (...) {
        ReportError(std::runtime_error("Unknown error"));
    }
}

} // namespace vandrel
