/*
 * Turns the platform calls a test triggers into recorded requests and scripted answers, and leaves
 * to SystemServices the file reads and clock ticks that a test has not taken over. Fakes nest like
 * a stack: each puts back the services it replaced, so they must go in reverse order of
 * construction.
 */
#include "FakeServices.h"

#include "common/Errors.h"

namespace vandrel::test {

FakeServices::FakeServices()
{
    previous_ = InstallPlatform(this);
}

FakeServices::~FakeServices()
{
    InstallPlatform(previous_);
}

void FakeServices::ShowMessage(const MessageBoxRequest& request)
{
    // The callback runs first, so inside it `messages` holds only the boxes closed earlier.
    if (onMessage)
        onMessage(request);
    messages.push_back(request);
}

namespace {

// The next answer of a dialog; "cancelled" once there are none.
std::optional<std::string> nextAnswer(std::deque<std::optional<std::string>>& answers)
{
    if (answers.empty())
        return std::nullopt;
    std::optional<std::string> answer = answers.front();
    answers.pop_front();
    return answer;
}

} // namespace

std::optional<std::string> FakeServices::OpenFile(const OpenFileRequest& request)
{
    fileRequests.push_back(request);
    return nextAnswer(fileAnswers);
}

std::optional<std::string> FakeServices::SaveFile(const SaveFileRequest& request)
{
    saveRequests.push_back(request);
    return nextAnswer(saveAnswers);
}

std::string FakeServices::LoadText(const std::string& path)
{
    if (unreadable.count(path) != 0)
        throw FileError("Cannot read file \"" + path + "\". Input/output error");
    return SystemServices::LoadText(path);
}

std::uint32_t FakeServices::TickCount()
{
    // The 32-bit sum may wrap; a manual clock ignores the offset.
    return manualClock ? clock : SystemServices::TickCount() + clockOffset;
}

} // namespace vandrel::test
