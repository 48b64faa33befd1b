// A real terminal: a pseudo-terminal of the test's own, put in place of standard error for the
// test's duration.

#include "platform/Console.h"

#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vandrel {
namespace {

// Points the standard error descriptor at the slave end of a new pseudo-terminal, so that queries
// about it meet a real terminal. The descriptor and TERM belong to the whole process, so SetUp
// saves both and TearDown puts them back.
class PseudoTerminalAsStandardError : public ::testing::Test
{
protected:
    void SetUp() override
    {
        winsize size{};
        size.ws_row = 40;
        // Differs from the common 80 columns, so a fallback to that width would not pass.
        size.ws_col = 123;
        ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, &size), 0);
        savedError_ = ::dup(STDERR_FILENO);
        ASSERT_GE(::dup2(slave_, STDERR_FILENO), 0);
        const char* term = std::getenv("TERM");
        savedTerm_ = term ? term : "";
        // Tells an unset TERM from an empty one, since savedTerm_ is empty for both and TearDown
        // must unset only the first.
        hadTerm_ = term != nullptr;
    }

    void TearDown() override
    {
        ::dup2(savedError_, STDERR_FILENO);
        for (const int fd : {savedError_, slave_, master_})
            ::close(fd);
        if (hadTerm_)
            ::setenv("TERM", savedTerm_.c_str(), 1);
        else
            ::unsetenv("TERM");
    }

    int master_ = -1;
    int slave_ = -1;
    int savedError_ = -1;
    std::string savedTerm_;
    bool hadTerm_ = false;
};

TEST_F(PseudoTerminalAsStandardError, IsATerminalWithItsWidth)
{
    EXPECT_TRUE(IsTerminal(ConsoleStream::Error));
    EXPECT_EQ(TerminalColumns(ConsoleStream::Error), 123);

    ::setenv("TERM", "xterm-256color", 1);
    EXPECT_TRUE(EnableInPlaceRedraw(ConsoleStream::Error));
    // "dumb" takes no control sequences.
    ::setenv("TERM", "dumb", 1);
    EXPECT_FALSE(EnableInPlaceRedraw(ConsoleStream::Error));
}

} // namespace
} // namespace vandrel
