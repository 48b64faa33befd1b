// The bootstrap configuration as the session reads it at start-up, and the availability of the
// bootstrap option with its hold on the HighBoot box.

#include "CaseNames.h"
#include "PodSessionFixture.h"
#include "platform/DeviceMap.h"
#include "platform/TextFile.h"
#include "upload/BootstrapIni.h"

#include <filesystem>

namespace vandrel::test {
namespace {

using namespace std::string_literals;

using Bootstrap = PodSessionTest;

// One Bootstrap.ini and what must be read from it. The optionals keep two cases apart: a key that
// is absent gives nothing, while a key with no text after its = gives an empty string.
struct ConfigurationRow
{
    std::string name;
    std::string text;
    // What the reader gives for the three keys; nothing: the key was not given.
    std::optional<std::string> version;
    // In the row "value keeps a further =", HIGHBOOTPATH= stands without a value, so highBootPath
    // is "" there and not nothing.
    std::optional<std::string> bootstrapPath;
    std::optional<std::string> highBootPath;
};

class Configuration : public PodSessionTest, public ::testing::WithParamInterface<ConfigurationRow>
{};

// The same file is read twice, first by the parser alone and then by a session that opens on it,
// so a wrong result can be placed in the parser or in the session.
TEST_P(Configuration, IsReadOnceAtStart)
{
    const ConfigurationRow& row = GetParam();
    // The file has to be in place before Open(), because the session takes its configuration while
    // it starts.
    folder.WriteFile("Bootstrap.ini", row.text);

    const BootstrapSettings settings = ParseBootstrapIni(LoadTextFile(IniPath()));
    EXPECT_EQ(settings.version, row.version);
    EXPECT_EQ(settings.bootstrapPath, row.bootstrapPath);
    EXPECT_EQ(settings.highBootPath, row.highBootPath);

    // A key that was not given leaves its text empty.
    const PodSession& session = Open();
    // The session's texts can't tell an absent key from an empty one: both read as "". The
    // optionals above are the only place where that difference is checked.
    EXPECT_EQ(session.BootstrapVersion(), row.version.value_or(""));
    EXPECT_EQ(session.BootstrapPath(), row.bootstrapPath.value_or(""));
    EXPECT_EQ(session.HighBootPath(), row.highBootPath.value_or(""));
    // None of the files exists.
    EXPECT_FALSE(session.Control(PodControl::BootstrapCheck).enabled);
    // The HighBoot box is greyed only by a bootstrap option that is both available and checked.
    // Here it is neither, so the box stays usable.
    EXPECT_TRUE(session.Control(PodControl::HighBootCheck).enabled);
    EXPECT_TRUE(services.messages.empty());
}

// The rows fix the parser's rules. Section and key names match in any case, and CR LF, LF and CR
// each end a line. Blanks are kept: "BOOTSTRAPPATH = C:\b.hex" has a key that ends in a blank and
// so matches nothing, while "BOOTSTRAPVER= 2" gives " 2". Only the first = divides, so the path
// "C:\fw\a=b.hex" survives. A repeated section overrides key by key: version 1 becomes 2, but the
// path "first" stays because the second section names none.
INSTANTIATE_TEST_SUITE_P(
    Files, Configuration,
    ::testing::Values(
        ConfigurationRow{
            "mixed case, CR LF",
            "[Bootstrapping]\r\nBootstrapPath=C:\\fw\\boot.hex\r\nhighbootpath=C:\\fw\\"
            "high.hex\r\nBootstrapVer=1.2\r\n",
            "1.2", "C:\\fw\\boot.hex", "C:\\fw\\high.hex"},
        ConfigurationRow{"blanks around = make another key",
                         "[BOOTSTRAPPING]\nBOOTSTRAPPATH = C:\\b.hex\nBOOTSTRAPVER= 2\n", " 2",
                         std::nullopt, std::nullopt},
        ConfigurationRow{"value keeps a further =",
                         "[BOOTSTRAPPING]\nBOOTSTRAPPATH=C:\\fw\\a=b.hex\nHIGHBOOTPATH=\n",
                         std::nullopt, "C:\\fw\\a=b.hex", ""},
        ConfigurationRow{
            "pairs outside the section are ignored",
            "BOOTSTRAPVER=0\n[Other]\nBOOTSTRAPVER=1\n[ BOOTSTRAPPING]\nBOOTSTRAPVER=2\n",
            std::nullopt, std::nullopt, std::nullopt},
        ConfigurationRow{"a later section wins",
                         "[bootstrapping]\rBOOTSTRAPVER=1\rBOOTSTRAPPATH=first\r[x]\r"
                         "[BootStrapping]\rBOOTSTRAPVER=2\r",
                         "2", "first", std::nullopt},
        ConfigurationRow{
            "comments only in the first column",
            "[BOOTSTRAPPING]\n;BOOTSTRAPVER=1\n ;BOOTSTRAPVER=2\nBOOTSTRAPVER=3\n;x=y\n", "3",
            std::nullopt, std::nullopt},
        ConfigurationRow{"a line without = is skipped",
                         "[BOOTSTRAPPING]\nBOOTSTRAPVER\n\nBOOTSTRAPVER=4\n", "4", std::nullopt,
                         std::nullopt}),
    RowName());

// Both paths lead to files that exist before the session opens, so the option is available from
// the start without any choice by hand.
TEST_F(Bootstrap, TheOptionIsOfferedWhenBothFilesExist)
{
    const std::string boot = folder.WriteFile("fw/boot.hex", ":00000001FF\r\n");
    const std::string high = folder.WriteFile("fw/high.hex", ":00000001FF\r\n");
    // The paths are only known at run time, since WriteFile returns where the file landed in the
    // test's folder.
    folder.WriteFile("Bootstrap.ini", "[Bootstrapping]\r\nBootstrapPath=" + boot +
                                          "\r\nhighbootpath=" + high + "\r\nBootstrapVer=1.2\r\n");
    const PodSession& session = Open();
    EXPECT_EQ(session.BootstrapPath(), boot);
    EXPECT_EQ(session.HighBootPath(), high);
    EXPECT_EQ(session.BootstrapVersion(), "1.2");
    EXPECT_TRUE(session.Control(PodControl::BootstrapCheck).enabled);
    // Being available does not tick the option; that is left to the user. As long as it is
    // unticked, the HighBoot box below stays enabled.
    EXPECT_FALSE(session.Control(PodControl::BootstrapCheck).checked);
    EXPECT_TRUE(session.Control(PodControl::HighBootCheck).enabled);
}

// The option needs both files. One starts out missing, and choosing a file that exists must bring
// the option back without reopening the session.
TEST_F(Bootstrap, AMissingFileChosenByHandEnablesTheOption)
{
    const std::string boot = folder.WriteFile("fw/boot.hex", ":00000001FF\r\n");
    folder.WriteFile("Bootstrap.ini",
                     "[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + boot + "\nHIGHBOOTPATH=C:\\gone.hex\n");
    PodSession& session = Open();
    EXPECT_EQ(session.HighBootPath(), "C:\\gone.hex");
    EXPECT_FALSE(session.Control(PodControl::BootstrapCheck).enabled);

    const std::string high = folder.WriteFile("fw/high.hex", ":00000001FF\r\n");
    // The answer is queued before the click because the file dialog is asked and answered inside
    // Button2Click.
    services.fileAnswers.push_back(high);
    session.Button2Click();
    // An assertion that ends the test, since the next lines index the first request.
    ASSERT_EQ(services.fileRequests.size(), 1u);
    // The dialog starts from the configured path even though that file does not exist, and its
    // folder is cut from the same text: "C:\gone.hex" gives "C:\", with the backslash kept.
    EXPECT_EQ(services.fileRequests[0].fileName, "C:\\gone.hex");
    EXPECT_EQ(services.fileRequests[0].initialFolder, "C:\\");
    EXPECT_EQ(services.fileRequests[0].title, "Vandrel: Select a HEX file to load");
    EXPECT_EQ(session.HighBootPath(), high);
    EXPECT_TRUE(session.Control(PodControl::BootstrapCheck).enabled);
    // The choice of bootstrap files is no step of the guidance.
    EXPECT_EQ(session.GuidanceStep(), 0);
    EXPECT_TRUE(view.focus.empty());
}

// Greying the HighBoot box must not lose the user's tick, which has to be there again when the
// bootstrap option is unticked.
TEST_F(Bootstrap, CheckingTheOptionGreysTheHighBootBoxAndKeepsItsTick)
{
    // Both files are empty, so it is their existence that makes the option available and not what
    // they hold.
    folder.WriteFile("Bootstrap.ini",
                     "[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + folder.WriteFile("b.hex", "") +
                         "\nHIGHBOOTPATH=" + folder.WriteFile("h.hex", "") + "\n");
    PodSession& session = Open();
    // The tick is set first, while the box is still enabled; the next click greys it.
    session.HighBootCheckClick(true);
    session.BootstrapCheckClick(true);
    EXPECT_TRUE(session.Control(PodControl::BootstrapCheck).checked);
    EXPECT_FALSE(session.Control(PodControl::HighBootCheck).enabled);
    EXPECT_TRUE(session.Control(PodControl::HighBootCheck).checked);
    session.BootstrapCheckClick(false);
    EXPECT_TRUE(session.Control(PodControl::HighBootCheck).enabled);
    EXPECT_TRUE(session.Control(PodControl::HighBootCheck).checked);
}

// Enabled and checked are separate states. An option that loses a file is disabled but keeps its
// tick, and a disabled option no longer holds the HighBoot box, whatever its tick says.
TEST_F(Bootstrap, AnOptionThatBecomesUnavailableStaysCheckedAndFreesTheHighBootBox)
{
    const std::string boot = folder.WriteFile("b.hex", "");
    const std::string high = folder.WriteFile("h.hex", "");
    folder.WriteFile("Bootstrap.ini",
                     "[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + boot + "\nHIGHBOOTPATH=" + high + "\n");
    PodSession& session = Open();
    session.BootstrapCheckClick(true);
    // Nothing looks again until a file is chosen.
    std::filesystem::remove(FileSystemPath(high));
    // The control still shows the result of the last look at the files, although one of them is
    // gone by now.
    EXPECT_TRUE(session.Control(PodControl::BootstrapCheck).enabled);
    // The user picks the same bootstrap file again. The path does not change, yet the choice makes
    // the session look at both files, and so it finds the HighBoot file missing.
    services.fileAnswers.push_back(boot);
    session.Button1Click();
    EXPECT_FALSE(session.Control(PodControl::BootstrapCheck).enabled);
    EXPECT_TRUE(session.Control(PodControl::BootstrapCheck).checked);
    EXPECT_TRUE(session.Control(PodControl::HighBootCheck).enabled);
}

// No answer is queued, which the scripted services treat as a cancelled dialog.
TEST_F(Bootstrap, ACancelledChoiceChangesNothing)
{
    const std::string boot = folder.WriteFile("boot.hex", ":00000001FF\r\n");
    folder.WriteFile("Bootstrap.ini", "[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + boot + "\n");
    PodSession& session = Open();
    // Whatever opening told the view is dropped, so the empty list at the end speaks for the two
    // clicks alone.
    view.changes.clear();
    session.Button1Click();
    session.Button2Click();
    ASSERT_EQ(services.fileRequests.size(), 2u);
    EXPECT_EQ(services.fileRequests[0].fileName, boot);
    EXPECT_EQ(services.fileRequests[0].initialFolder, DeviceMap::FolderPart(boot));
    // HIGHBOOTPATH is not in the file, so the second dialog starts with an empty name, while the
    // first one starts from the configured path.
    EXPECT_EQ(services.fileRequests[1].fileName, "");
    EXPECT_EQ(session.BootstrapPath(), boot);
    EXPECT_EQ(session.HighBootPath(), "");
    EXPECT_FALSE(session.Control(PodControl::BootstrapCheck).enabled);
    EXPECT_TRUE(view.changes.empty());
}

// With no Bootstrap.ini at all the session starts on empty texts, and the dialog gets an empty
// name and an empty folder.
TEST_F(Bootstrap, WithoutConfigurationTheOptionStartsOff)
{
    PodSession& session = Open();
    EXPECT_FALSE(session.Control(PodControl::BootstrapCheck).enabled);
    EXPECT_TRUE(session.Control(PodControl::HighBootCheck).enabled);
    EXPECT_EQ(session.BootstrapVersion(), "");
    session.Button1Click();
    ASSERT_EQ(services.fileRequests.size(), 1u);
    EXPECT_EQ(services.fileRequests[0].fileName, "");
    EXPECT_EQ(services.fileRequests[0].initialFolder, "");
}

// The name exists but is a folder. That counts as no configuration, and the user is not bothered
// with a message.
TEST_F(Bootstrap, AFolderInPlaceOfTheFileIsNoConfiguration)
{
    folder.Folder("Bootstrap.ini");
    const PodSession& session = Open();
    EXPECT_FALSE(session.Control(PodControl::BootstrapCheck).enabled);
    EXPECT_TRUE(services.messages.empty());
}

// The configuration is complete and both files exist, so the disabled option can only come from
// the failed read.
TEST_F(Bootstrap, AnUnreadableConfigurationIsAnEmptyOne)
{
    folder.WriteFile("Bootstrap.ini",
                     "[BOOTSTRAPPING]\nBOOTSTRAPPATH=" + folder.WriteFile("b.hex", "") +
                         "\nHIGHBOOTPATH=" + folder.WriteFile("h.hex", "") + "\nBOOTSTRAPVER=9\n");
    // Marked before Open(), since the file is read at start-up and a later mark would come too
    // late to matter.
    services.unreadable.insert(IniPath());
    const PodSession& session = Open();
    EXPECT_EQ(session.BootstrapPath(), "");
    EXPECT_EQ(session.BootstrapVersion(), "");
    EXPECT_FALSE(session.Control(PodControl::BootstrapCheck).enabled);
    EXPECT_TRUE(session.Control(PodControl::HighBootCheck).enabled);
    EXPECT_TRUE(services.messages.empty());
}

TEST_F(Bootstrap, TheVersionIsTheUsersToEdit)
{
    folder.WriteFile("Bootstrap.ini", "[BOOTSTRAPPING]\nBOOTSTRAPVER=1.2\n");
    PodSession& session = Open();
    // Cleared so that only the edit is observed. The text came from the edit box itself, so the
    // session stores it without telling the view to show it again.
    view.changes.clear();
    session.BootstrapVerEditChange("1.3");
    EXPECT_EQ(session.BootstrapVersion(), "1.3");
    EXPECT_TRUE(view.changes.empty());
}

} // namespace
} // namespace vandrel::test
